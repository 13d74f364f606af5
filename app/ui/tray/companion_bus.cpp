#include "ui/tray/companion_bus.h"

namespace tarnwick::ui {

CompanionBus& companion_bus() {
  static CompanionBus* bus = new CompanionBus;  // lives as long as the program
  return *bus;
}

}  // namespace tarnwick::ui
