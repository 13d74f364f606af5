#pragma once
// The Customers page: every business of the pick list with its roles.
#include "ui/main_window/pick_list_view.h"

namespace tarnwick::ui {

class CustomersView : public PickListView {
  Q_OBJECT
 public:
  explicit CustomersView(PageHost& win);
  void _rebuild_customers();
  void _delete_customer(const std::string& id) { deleteWithQuestion(id); }

 protected:
  void rebuild(const SharedData& shared) override { showRows(shared.customers); }
  void openForm(const Record& rec) override;
};

}  // namespace tarnwick::ui
