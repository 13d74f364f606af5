// TEMPORARY until the data layer's operations are in the build.
#include <stdexcept>

#include "ui/services.h"

namespace tarnwick::ui {
SharedData load_shared_data_from_backend(bool) {
  throw std::runtime_error("The data layer is not part of this build yet");
}
}  // namespace tarnwick::ui
