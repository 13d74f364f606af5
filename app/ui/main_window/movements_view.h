#pragma once
#include "ui/main_window/page.h"

namespace tarnwick::ui {

// The Waste Movements page (key "movements"): its header for now; the page's own work comes with it.
class MovementsView : public Page {
  Q_OBJECT
 public:
  explicit MovementsView(MainWindow& win);
};

}  // namespace tarnwick::ui
