/*
 * Builds the common frame of the pick-list forms and carries out their saves. A save runs the
 * given write in the background and then reloads the data, or on failure shows an error box and
 * calls the form's reopen function.
 */
#include "ui/dialogs/pick_list_form_parts.h"

#include <QPushButton>
#include <QScrollArea>

#include "ui/dialogs/prompts.h"
#include "ui/page_host.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

FormDialog* new_pick_list_form(PageHost& win, const QString& title, int w, int h, const QString& save_text,
                               const QString& object_name) {
  auto* dlg = new FormDialog(win, title, title, w, h, save_text);
  dlg->setObjectName(object_name);
  dlg->saveButton()->setFixedHeight(42);
  dlg->scrollArea()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return dlg;
}

QString save_error_text(const QString& error) { return QStringLiteral("Could not save:\n") + error; }

void run_pick_list_save(PageHost& win, std::function<void(SupabaseClient&)> write,
                        std::function<void(const QString& error)> reopen) {
  // A second save started before the first has answered must not hide the
  // first one's failure: every outcome is delivered.
  PageHost* w = &win;
  // The client is captured by reference, so it must outlive the queued write. The callbacks hold
  // only the host pointer and reopen, nothing of the closed form. An empty reopen is allowed: the
  // failure then ends with the box.
  win.calls().ordered([write = std::move(write), &c = win.client()] { write(c); }, [w] { w->_load_data(); },
                      [w, reopen = std::move(reopen)](const QString& error) {
                        show_error(w->widget(), QStringLiteral("Save Error"), save_error_text(error));
                        if (reopen) reopen(error);
                      });
}

}  // namespace tarnwick::ui
