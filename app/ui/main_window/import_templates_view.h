#pragma once
#include "ui/main_window/page.h"

namespace tarnwick::ui {

// The Import Templates page (key "import_templates"): its header for now; the
// template cards come with the page's own work.
class ImportTemplatesView : public Page {
  Q_OBJECT
 public:
  explicit ImportTemplatesView(MainWindow& win);
  // Redraws the list from the main window's templates (after every data load).
  void _rebuild_import_templates();
  void sharedDataChanged(const SharedData&) override { _rebuild_import_templates(); }
  int rebuilds() const { return rebuilds_; }

 private:
  int rebuilds_ = 0;
};

}  // namespace tarnwick::ui
