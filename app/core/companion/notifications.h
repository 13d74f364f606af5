#pragma once
// Which events become a tray message, and how often: each cause at most once
// an hour; the backend counts as unreachable only after 15 minutes of failed
// polling, told once, and once more when it is back.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace tarnwick {

enum class NoticeCause { file_to_errors, backend_unreachable, backend_back, dwt_failed, session_ended };
inline constexpr std::size_t kNoticeCauses = 5;

inline constexpr std::chrono::minutes kNoticeInterval{60};
inline constexpr std::chrono::minutes kUnreachableAfter{15};

struct Notice {
  NoticeCause cause;
  std::string title;
  std::string message;
  bool warning = true;  // a warning icon; false for good news
};

// At most one notice per cause per interval.
class NoticeLimiter {
 public:
  explicit NoticeLimiter(std::chrono::microseconds interval = kNoticeInterval) : interval_(interval) {}
  // True (and the time noted) when a notice of this cause may be shown now.
  bool allow(NoticeCause cause, UtcTime now);

 private:
  std::chrono::microseconds interval_;
  std::array<std::optional<UtcTime>, kNoticeCauses> last_{};
};

// Whether the backend has been unreachable long enough to tell someone.
class ReachabilityTracker {
 public:
  enum class Change { none, became_unreachable, came_back };
  // A poll that could not reach the backend.
  Change failed(UtcTime now);
  // A poll (or a report) that reached it.
  Change reached(UtcTime now);
  // No outage reported for `quiet` (a few poll intervals) counts as reached.
  Change tick(UtcTime now, std::chrono::microseconds quiet);
  bool told_unreachable() const { return told_; }

 private:
  std::optional<UtcTime> since_;  // first failure of the current outage
  std::optional<UtcTime> last_failure_;
  bool told_ = false;
};

// True for an engine report that says the backend could not be reached.
bool is_unreachable_report(std::string_view message);

// The notice texts.
Notice file_to_errors_notice(std::string_view file_name);
Notice backend_unreachable_notice();
Notice backend_back_notice();
Notice dwt_failed_notice(std::string_view message);
Notice session_ended_notice();

// Everything together: the switch, the limiter and the outage rule.
class NotificationPolicy {
 public:
  explicit NotificationPolicy(bool enabled = true) : enabled_(enabled) {}
  void set_enabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  std::optional<Notice> file_moved_to_errors(std::string_view file_name, UtcTime now);
  std::optional<Notice> poll_failed_unreachable(UtcTime now);
  std::optional<Notice> backend_reached(UtcTime now);
  std::optional<Notice> quiet_tick(UtcTime now, std::chrono::microseconds quiet);
  std::optional<Notice> dwt_run_failed(std::string_view message, UtcTime now);
  std::optional<Notice> remembered_session_ended(UtcTime now);

 private:
  std::optional<Notice> gate(Notice n, UtcTime now);
  std::optional<Notice> from_change(ReachabilityTracker::Change c, UtcTime now);
  bool enabled_;
  bool unreachable_shown_ = false;
  NoticeLimiter limiter_;
  ReachabilityTracker reach_;
};

}  // namespace tarnwick
