#pragma once
// The pick-list forms, opened from the pick-list pages and the Sync page's
// Actions menu. A null record opens an empty form that creates an entry; a
// record opens the form filled from it, updating the entry with its `id`.
#include "records.h"

namespace tarnwick::ui {

class MainWindow;

void _open_customer_form(MainWindow& win, const Record& customer = Record());
void _open_vehicle_form(MainWindow& win, const Record& vehicle = Record());
void _open_waste_form(MainWindow& win, const Record& waste = Record());

}  // namespace tarnwick::ui
