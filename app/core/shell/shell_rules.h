#pragma once
// The main window's rules that need no widget: the data-load message boxes, the
// clock text and the dialog placement arithmetic.
#include <ctime>
#include <string>

namespace tarnwick {

// Whether a data-load failure reads like an ended session: its text, in lower
// case, holds "401", "jwt", "expired", "not authenticated" or "unauthorized".
bool is_session_failure(const std::string& failure);

struct LoadFailureBox {
  bool warning;  // true: a warning box ("Session Expired"); false: an error box
  std::string title;
  std::string text;
};
LoadFailureBox data_load_failure_box(const std::string& failure);
// The diagnostic line of a failed data load.
std::string data_load_error_line(const std::string& failure);

// "%d %b %Y  %H:%M:%S" with English month names, whatever the PC's locale.
std::string format_clock(const std::tm& t);

// Floor division for a positive divisor (rounds towards minus infinity).
constexpr int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Origin {
  int x;
  int y;
};
// The top-left corner of a w x h dialog centred over a window at (x, y) of the
// given size: x + (width - w) / 2 and y + (height - h) / 2, rounded down.
constexpr Origin center_origin(int x, int y, int width, int height, int w, int h) {
  return {x + floor_div(width - w, 2), y + floor_div(height - h, 2)};
}

}  // namespace tarnwick
