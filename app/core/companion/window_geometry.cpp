/*
 * Fits a saved window frame to the screens present now and converts placements to and from
 * settings records. The frame stays on the screen that shows the most of it, or is centred on the
 * first screen when none shows enough.
 */
#include "companion/window_geometry.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Each side is floored at 0 before multiplying; otherwise two negative gaps, such as -10 and -20,
// would give a positive area of 200 for rectangles that do not touch.
long long overlap(const Rect& a, const Rect& b) {
  const long long w = std::max(0, std::min(a.right(), b.right()) - std::max(a.x, b.x));
  const long long h = std::max(0, std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y));
  return w * h;
}

// Enough of the window on the screen that the user would find it there.
bool reachable_on(const Rect& win, const Rect& s) {
  const int vis_w = std::min(win.right(), s.right()) - std::max(win.x, s.x);
  const int vis_h = std::min(win.bottom(), s.bottom()) - std::max(win.y, s.y);
  // A window smaller than kMinVisibleEdge needs only its own full size in view.
  return vis_w >= std::min(kMinVisibleEdge, win.w) && vis_h >= std::min(kMinVisibleEdge, win.h);
}

}  // namespace

WindowPlacement fit_placement(const WindowPlacement& saved, const std::vector<Rect>& screens, int min_w,
                              int min_h) {
  if (screens.empty()) return saved;
  WindowPlacement out = saved;
  const Rect* best = nullptr;
  long long best_area = 0;
  for (const Rect& s : screens) {
    long long a = overlap(saved.frame, s);
    if (reachable_on(saved.frame, s) && (best == nullptr || a > best_area)) {
      best = &s;
      best_area = a;
    }
  }
  const Rect& screen = best ? *best : screens.front();
  Rect f = saved.frame;
  // The screen size is applied last and so wins over the minimum. It also keeps f.w within
  // screen.w, which the clamp below needs for its bounds to be in order.
  f.w = std::min(std::max(f.w, min_w), screen.w);
  f.h = std::min(std::max(f.h, min_h), screen.h);
  if (!best) {
    f.x = screen.x + (screen.w - f.w) / 2;
    f.y = screen.y + (screen.h - f.h) / 2;
  } else {
    // Pull it fully onto its screen.
    f.x = std::clamp(f.x, screen.x, screen.right() - f.w);
    f.y = std::clamp(f.y, screen.y, screen.bottom() - f.h);
  }
  out.frame = f;
  return out;
}

Record placement_to_record(const WindowPlacement& p) {
  return Record{
      {"x", p.frame.x}, {"y", p.frame.y}, {"w", p.frame.w}, {"h", p.frame.h}, {"maximised", p.maximised}};
}

// Position and size must all be numbers, and fractions are cut off before the size check, so a
// width of 0.5 becomes 0 and the record is refused. A maximised value that is not a boolean reads
// as false.
std::optional<WindowPlacement> placement_from_record(const Record& r) {
  if (!r.is_object()) return std::nullopt;
  auto num = [&](const char* k, int& out) {
    const Record& v = field(r, k);
    if (!v.is_number()) return false;
    double d = v.get<double>();
    if (d < -1e6 || d > 1e6) return false;
    out = static_cast<int>(d);
    return true;
  };
  WindowPlacement p;
  if (!num("x", p.frame.x) || !num("y", p.frame.y) || !num("w", p.frame.w) || !num("h", p.frame.h))
    return std::nullopt;
  if (p.frame.w <= 0 || p.frame.h <= 0) return std::nullopt;
  const Record& m = field(r, "maximised");
  p.maximised = m.is_boolean() && m.get<bool>();
  return p;
}

}  // namespace tarnwick
