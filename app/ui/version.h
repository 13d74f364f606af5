#pragma once
// The program's version, shown on the login window and the Settings page.
namespace tarnwick {
inline constexpr const char* VERSION = "1.0.0";
}  // namespace tarnwick
