#pragma once
// The Wastes page: every waste type with its EWC code, form, container and D/R code.
#include "ui/main_window/pick_list_view.h"

namespace tarnwick::ui {

class WastesView : public PickListView {
  Q_OBJECT
 public:
  explicit WastesView(PageHost& win);
  void _rebuild_wastes();
  void _delete_waste(const std::string& id) { deleteWithQuestion(id); }

 protected:
  void rebuild(const SharedData& shared) override { showRows(shared.wastes); }
  void openForm(const Record& rec) override;
};

}  // namespace tarnwick::ui
