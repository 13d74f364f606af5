#pragma once
#include "ui/main_window/page.h"

namespace tarnwick::ui {

// The DWT Submit page (key "dwt"): its header for now; the page's own work comes with it.
class DwtView : public Page {
  Q_OBJECT
 public:
  explicit DwtView(MainWindow& win);
};

}  // namespace tarnwick::ui
