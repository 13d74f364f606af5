/*
 * Forwards each call to the function that returns the dialog, dropping the pointer and leaving the
 * error text empty.
 */
#include "ui/dialogs/pick_list_forms.h"

namespace tarnwick::ui {

void _open_customer_form(MainWindow& win, const Record& customer) { open_customer_form(win, customer); }
void _open_vehicle_form(MainWindow& win, const Record& vehicle) { open_vehicle_form(win, vehicle); }
void _open_waste_form(MainWindow& win, const Record& waste) { open_waste_form(win, waste); }

}  // namespace tarnwick::ui
