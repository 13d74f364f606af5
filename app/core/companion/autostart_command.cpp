// The Run value's command line: on its own, so the Windows branch builds with
// nothing else of the core (scripts/test-windows).
#include "companion/autostart.h"

namespace tarnwick {

std::string autostart_command_line(const std::filesystem::path& executable) {
  // A Windows path cannot hold a double quote, so quoting it whole is enough.
  const std::u8string u = executable.u8string();
  return "\"" + std::string(u.begin(), u.end()) + "\" " + std::string(kAutostartArgument);
}

}  // namespace tarnwick
