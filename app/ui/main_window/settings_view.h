#pragma once
#include "ui/main_window/page.h"

namespace tarnwick::ui {

// The Settings page (key "settings"): its header for now; the page's own work comes with it.
class SettingsView : public Page {
  Q_OBJECT
 public:
  explicit SettingsView(MainWindow& win);
};

}  // namespace tarnwick::ui
