#pragma once
// Restoring the main window's size, position and maximised state, kept only
// within the screens that exist now (a monitor unplugged since, a lower
// resolution): pure rectangle logic, the screens handed in by the caller.
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace tarnwick {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
};

struct WindowPlacement {
  Rect frame;  // the normal (not maximised) geometry
  bool maximised = false;
  bool operator==(const WindowPlacement&) const = default;
};

// How much of the window must lie on a screen for it to stay where it was.
inline constexpr int kMinVisibleEdge = 100;

// The saved placement fitted to `screens` (their available areas): a window
// that lies enough on a screen keeps its place, cut to that screen's size;
// one that lies on none is centred on the first screen. The size never goes
// below `min_w` × `min_h` nor above the screen. No screens: as saved.
WindowPlacement fit_placement(const WindowPlacement& saved, const std::vector<Rect>& screens, int min_w,
                              int min_h);

// The settings value {"x","y","w","h","maximised"} and back; nothing when the
// value is not such an object or has a non-positive size.
Record placement_to_record(const WindowPlacement& p);
std::optional<WindowPlacement> placement_from_record(const Record& r);

}  // namespace tarnwick
