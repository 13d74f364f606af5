#include "ui/dialogs/pick_list_save.h"

#include "ui/dialogs/prompts.h"
#include "ui/main_window/main_window.h"

namespace tarnwick::ui {

QString save_error_text(const QString& error) { return QStringLiteral("Could not save:\n") + error; }

void run_pick_list_save(MainWindow& win, std::function<void(SupabaseClient&)> write,
                        std::function<void(const QString& error)> reopen) {
  // Every save gets its own site: a second save started before the first has
  // answered must not hide the first one's failure.
  static unsigned long long saves = 0;
  MainWindow* w = &win;
  win.calls().call(
      QStringLiteral("pick-list-save-%1").arg(++saves),
      [write = std::move(write), &c = win.client()] { write(c); }, [w] { w->_load_data(); },
      [w, reopen = std::move(reopen)](const QString& error) {
        show_error(w, QStringLiteral("Save Error"), save_error_text(error));
        if (reopen) reopen(error);
      });
}

}  // namespace tarnwick::ui
