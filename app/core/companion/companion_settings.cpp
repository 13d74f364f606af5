/*
 * Gives a stored boolean as it is; any other type yields the default.
 */
#include "companion/companion_settings.h"

namespace tarnwick {

bool companion_flag(const Record& snapshot, const CompanionSetting& s) {
  const Record& v = field(snapshot, s.key);
  return v.is_boolean() ? v.get<bool>() : s.dflt;
}

}  // namespace tarnwick
