#pragma once
// What the pick-list forms share: their frame, and how a save goes on after
// the form has closed: the write on a worker, then the pick-list reload.
// A refused write shows "Save Error" with the backend's message and reopens
// the form filled with what the user entered, so nothing typed is lost.
#include <QString>
#include <functional>

class QWidget;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class FormDialog;
class PageHost;

// The pick-list form frame at its size: the window title is also the heading,
// the save button full width and 42 high, the fields fit the width (only the
// height scrolls).
FormDialog* new_pick_list_form(PageHost& win, const QString& title, int w, int h, const QString& save_text,
                               const QString& object_name);

// `write` runs on a worker with plain values only; `reopen` on the GUI thread
// after the box, with the failure's text.
void run_pick_list_save(PageHost& win, std::function<void(SupabaseClient&)> write,
                        std::function<void(const QString& error)> reopen);

// "Could not save:" and the failure's text.
QString save_error_text(const QString& error);

}  // namespace tarnwick::ui
