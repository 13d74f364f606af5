/*
 * Sets up the generic pick-list page for vehicles: the constructor hands PickListView its texts,
 * its delete function and its columns, and the shared account data supplies the rows. The
 * registration column reads straight from the record, while the three party columns call back into
 * the view, which looks the party up in names_. That ties the rows to the customer list, so both
 * are renewed together from the same load.
 */
#include "ui/main_window/vehicles_view.h"

#include "data/pick_lists.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/text.h"

namespace tarnwick::ui {

namespace {
void remove_vehicle(SupabaseClient& c, const std::string& id) { delete_vehicle(c, id); }
}  // namespace

// The column lambdas capture this while the base is being built, before names_ exists, so they may
// run only after construction.
VehiclesView::VehiclesView(PageHost& win)
    : PickListView(win,
                   {QStringLiteral("vehicles"), QStringLiteral("Vehicles"),
                    QStringLiteral("Registered vehicles"), QStringLiteral("+ Add Vehicle"), 130,
                    QStringLiteral("No vehicles yet. Click '+ Add Vehicle' to add one."),
                    QStringLiteral("Search vehicles"), QStringLiteral("Registration or party…"),
                    CountNouns{"vehicle", "vehicles"}, QStringLiteral("Delete Vehicle"),
                    QStringLiteral("Delete this vehicle? This cannot be undone."), remove_vehicle},
                   {cellColumn(QStringLiteral("Registration"), 140, "vehicle_reg"),
                    textColumn(QStringLiteral("Producer"), 190,
                               [this](const Record& r) { return party(r, VehicleRole::Producer); }),
                    textColumn(QStringLiteral("Carrier"), 190,
                               [this](const Record& r) { return party(r, VehicleRole::Carrier); }),
                    textColumn(QStringLiteral("Receiver"), 190,
                               [this](const Record& r) { return party(r, VehicleRole::Receiver); })}) {}

QString VehiclesView::party(const Record& vehicle, VehicleRole role) const {
  return to_qstring(vehicle_party_cell(vehicle, role, names_));
}

void VehiclesView::rebuild(const SharedData& shared) {
  // Names before rows: the party columns read names_, and rows shown first could carry the
  // previous load's customers.
  names_ = CustomerNames(shared.customers);
  showRows(shared.vehicles);
}

void VehiclesView::_rebuild_vehicles() { rebuild(win().shared()); }

void VehiclesView::openForm(const Record& rec) { _open_vehicle_form(win(), rec); }

}  // namespace tarnwick::ui
