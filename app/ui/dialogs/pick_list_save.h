#pragma once
// How a pick-list form's save goes on after the form has closed: the write on
// a worker, then the pick-list reload. A refused write shows "Save Error" with
// the backend's message and reopens the form filled with what the user
// entered, so nothing typed is lost.
#include <QString>
#include <functional>

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class MainWindow;

// `write` runs on a worker with plain values only; `reopen` on the GUI thread
// after the box, with the failure's text.
void run_pick_list_save(MainWindow& win, std::function<void(SupabaseClient&)> write,
                        std::function<void(const QString& error)> reopen);

// "Could not save:" and the failure's text.
QString save_error_text(const QString& error);

}  // namespace tarnwick::ui
