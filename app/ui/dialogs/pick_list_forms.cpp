/*
 * Forwards each underscore-named opener to the function that builds the form, dropping the
 * returned dialog and leaving the error text empty.
 */
#include "ui/dialogs/pick_list_forms.h"

#include "ui/page_host.h"

namespace tarnwick::ui {

void _open_customer_form(PageHost& win, const Record& customer) { open_customer_form(win, customer); }
void _open_vehicle_form(PageHost& win, const Record& vehicle) { open_vehicle_form(win, vehicle); }
void _open_waste_form(PageHost& win, const Record& waste) { open_waste_form(win, waste); }

}  // namespace tarnwick::ui
