#pragma once
// The pick-list forms, opened from the pick-list pages and the Sync page's
// Actions menu. A null record opens an empty form that creates an entry; a
// record opens the form filled from it, updating the entry with its `id`.
// Each form closes as its save starts; the write runs on a worker and is
// followed by the pick-list reload.
#include <QString>

#include "records.h"

namespace tarnwick::ui {

class FormDialog;
class PageHost;

void _open_customer_form(PageHost& win, const Record& customer = Record());
void _open_vehicle_form(PageHost& win, const Record& vehicle = Record());
void _open_waste_form(PageHost& win, const Record& waste = Record());

// The same, giving the open dialog, with `error` on its error line (a form
// reopened after a refused write).
FormDialog* open_customer_form(PageHost& win, const Record& customer, const QString& error = {});
FormDialog* open_vehicle_form(PageHost& win, const Record& vehicle, const QString& error = {});
FormDialog* open_waste_form(PageHost& win, const Record& waste, const QString& error = {});

}  // namespace tarnwick::ui
