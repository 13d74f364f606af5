// Placeholder until the forms are built: says so instead of doing nothing.
#include "ui/dialogs/pick_list_forms.h"

#include "ui/dialogs/prompts.h"
#include "ui/main_window/main_window.h"

namespace tarnwick::ui {

namespace {
void not_yet(MainWindow& win) {
  show_info(&win, QStringLiteral("Not available"), QStringLiteral("This form is not available yet."));
}
}  // namespace

void _open_customer_form(MainWindow& win, const Record&) { not_yet(win); }
void _open_vehicle_form(MainWindow& win, const Record&) { not_yet(win); }
void _open_waste_form(MainWindow& win, const Record&) { not_yet(win); }

}  // namespace tarnwick::ui
