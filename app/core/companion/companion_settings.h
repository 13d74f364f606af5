#pragma once
// The all-day companion's settings: keys of the settings file with their
// defaults. They are not among the built-in keys a fresh file lists; a missing
// key reads as its default here.
#include <string_view>

#include "records.h"

namespace tarnwick {

struct CompanionSetting {
  std::string_view key;
  bool dflt;
};

inline constexpr CompanionSetting kKeepWatchingWhenClosed{"keep_watching_when_closed", true};
inline constexpr CompanionSetting kStartWithWindows{"start_with_windows", false};
inline constexpr CompanionSetting kStartWatchingAtStart{"start_watching_at_start", false};
inline constexpr CompanionSetting kNotificationsEnabled{"notifications_enabled", true};
// Set once the "still running in the tray" message was shown.
inline constexpr CompanionSetting kTrayHintShown{"tray_hint_shown", false};
// The main window's placement (see window_geometry.h); no default.
inline constexpr std::string_view kWindowPlacementKey = "window_placement";

inline constexpr CompanionSetting kCompanionSettings[] = {
    kKeepWatchingWhenClosed, kStartWithWindows, kStartWatchingAtStart, kNotificationsEnabled, kTrayHintShown};

// The setting in a settings snapshot: a stored boolean, else its default.
bool companion_flag(const Record& snapshot, const CompanionSetting& s);

}  // namespace tarnwick
