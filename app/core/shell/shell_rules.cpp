/*
 * Supplies the shell's failure texts and its clock format as functions without state.
 * data_load_failure_box uses is_session_failure to choose between a box about signing in again and
 * a general load error, and both quote the original failure text.
 */
#include "shell/shell_rules.h"

#include <fmt/format.h>

#include "util/unicode.h"

namespace tarnwick {

bool is_session_failure(const std::string& failure) {
  // Lowering the text first lets the lower-case needles match "JWT expired" as well. One match
  // anywhere is enough.
  const std::string lower = js_lower(failure);
  for (const char* needle : {"401", "jwt", "expired", "not authenticated", "unauthorized"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

LoadFailureBox data_load_failure_box(const std::string& failure) {
  if (is_session_failure(failure)) {
    return {
        true, "Session Expired",
        "Your session has expired.\n\nPlease sign out and sign back in to reconnect.\n\nDetail: " + failure};
  }
  return {false, "Data Load Error",
          "Could not load your Tarnwick data.\n\nCheck your internet connection. If this keeps "
          "happening, sign out and back in.\n\nDetail: " +
              failure};
}

std::string data_load_error_line(const std::string& failure) { return "Data load error: " + failure; }

std::string format_clock(const std::tm& t) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 0 to 11 shows as Jan instead of reading past the table.
  const int m = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
  // tm_year counts from 1900, so 125 prints as 2025.
  return fmt::format("{:02d} {} {:04d}  {:02d}:{:02d}:{:02d}", t.tm_mday, months[m], t.tm_year + 1900,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace tarnwick
