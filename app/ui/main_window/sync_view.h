#pragma once
#include "ui/main_window/page.h"

namespace tarnwick::ui {

// The Sync page (key "sync"): its header for now; the page's own work comes with it.
class SyncView : public Page {
  Q_OBJECT
 public:
  explicit SyncView(MainWindow& win);
  // The countdown to the next poll, ticked every second by the main window.
  void _tick_countdown();
  int countdownTicks() const { return countdown_ticks_; }

 private:
  int countdown_ticks_ = 0;
};

}  // namespace tarnwick::ui
