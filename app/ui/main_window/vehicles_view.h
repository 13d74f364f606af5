#pragma once
// The Vehicles page: every registered vehicle with its producer, carrier and
// receiver by name.
#include "picklists/pick_list_cells.h"
#include "ui/main_window/pick_list_view.h"

namespace tarnwick::ui {

class VehiclesView : public PickListView {
  Q_OBJECT
 public:
  explicit VehiclesView(PageHost& win);
  void _rebuild_vehicles();
  void _delete_vehicle(const std::string& id) { deleteWithQuestion(id); }

 protected:
  void rebuild(const SharedData& shared) override;
  void openForm(const Record& rec) override;

 private:
  QString party(const Record& vehicle, VehicleRole role) const;
  CustomerNames names_{Record::array()};
};

}  // namespace tarnwick::ui
