#pragma once
#include <string>

namespace tarnwick {
// A random (version 4) UUID in lower-case hex with hyphens.
std::string new_uuid();
}  // namespace tarnwick
