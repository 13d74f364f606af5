/*
 * Decides whether an event becomes a notice for the user. File, DWT and session events go straight
 * to gate, which applies the on/off switch and the hourly limit. Poll results first pass through
 * ReachabilityTracker, which turns single failures and successes into a change of state;
 * from_change then picks the matching notice and sends it through the same gate. Time is passed in
 * by the caller, so an outage is noticed or ended only when one of these methods is called.
 */
#include "companion/notifications.h"

#include <utility>

namespace tarnwick {

// A refused notice leaves the noted time alone, so the hour runs from the last one allowed: after
// 10:00, 10:30 is refused and 11:00 passes.
bool NoticeLimiter::allow(NoticeCause cause, UtcTime now) {
  // The enum value is the index, so kNoticeCauses must cover every NoticeCause.
  auto& last = last_[static_cast<std::size_t>(cause)];
  // A clock set back counts as a new hour rather than silencing the cause.
  if (last && now >= *last && now - *last < interval_) return false;
  last = now;
  return true;
}

// since_ keeps the first failure of the outage: with failures at 10:00, 10:10 and 10:15, the third
// returns became_unreachable, and later ones return none until reached() resets the state.
ReachabilityTracker::Change ReachabilityTracker::failed(UtcTime now) {
  if (!since_) since_ = now;
  last_failure_ = now;
  if (!told_ && now - *since_ >= kUnreachableAfter) {
    told_ = true;
    return Change::became_unreachable;
  }
  return Change::none;
}

ReachabilityTracker::Change ReachabilityTracker::reached(UtcTime) {
  since_.reset();
  last_failure_.reset();
  if (told_) {
    told_ = false;
    return Change::came_back;
  }
  return Change::none;
}

// The quiet time runs from the latest failure, so each new failure postpones the assumed recovery.
ReachabilityTracker::Change ReachabilityTracker::tick(UtcTime now, std::chrono::microseconds quiet) {
  if (last_failure_ && now - *last_failure_ >= quiet) return reached(now);
  return Change::none;
}

bool is_unreachable_report(std::string_view m) {
  return m.find("backend unreachable") != std::string_view::npos ||
         m.find("the backend did not answer") != std::string_view::npos;
}

Notice file_to_errors_notice(std::string_view file_name) {
  return {NoticeCause::file_to_errors, "A file needs a look",
          (file_name.empty() ? std::string("A CSV file") : std::string(file_name)) +
              " was moved to the errors folder. Open Divovu to see why.",
          true};
}
Notice backend_unreachable_notice() {
  return {NoticeCause::backend_unreachable, "Tarnwick cannot be reached",
          "The folder watch has not reached the Tarnwick service for 15 minutes. Files wait in the folder "
          "until it "
          "is back.",
          true};
}
Notice backend_back_notice() {
  return {NoticeCause::backend_back, "Tarnwick is back",
          "The folder watch reaches the Tarnwick service again.", false};
}
Notice dwt_failed_notice(std::string_view message) {
  std::string m = "The DWT submission run failed";
  if (!message.empty()) m += ": " + std::string(message);
  return {NoticeCause::dwt_failed, "DWT run failed", m, true};
}
Notice session_ended_notice() {
  return {NoticeCause::session_ended, "Signed out",
          "Your remembered session has ended. Open Divovu and sign in again to keep watching.", true};
}

std::optional<Notice> NotificationPolicy::gate(Notice n, UtcTime now) {
  // Checked before the limiter, so a notice held back by the switch does not use up its cause's
  // hour.
  if (!enabled_) return std::nullopt;
  if (!limiter_.allow(n.cause, now)) return std::nullopt;
  return n;
}

// The tracker reports an outage once, so an unreachable notice refused by gate is not offered
// again during that outage, and the recovery then stays unannounced too.
std::optional<Notice> NotificationPolicy::from_change(ReachabilityTracker::Change c, UtcTime now) {
  if (c == ReachabilityTracker::Change::became_unreachable) {
    auto n = gate(backend_unreachable_notice(), now);
    if (n) unreachable_shown_ = true;
    return n;
  }
  // "Back" only answers an "unreachable" the user actually saw.
  if (c == ReachabilityTracker::Change::came_back && std::exchange(unreachable_shown_, false))
    return gate(backend_back_notice(), now);
  return std::nullopt;
}

std::optional<Notice> NotificationPolicy::file_moved_to_errors(std::string_view f, UtcTime now) {
  return gate(file_to_errors_notice(f), now);
}
std::optional<Notice> NotificationPolicy::poll_failed_unreachable(UtcTime now) {
  return from_change(reach_.failed(now), now);
}
std::optional<Notice> NotificationPolicy::backend_reached(UtcTime now) {
  return from_change(reach_.reached(now), now);
}
std::optional<Notice> NotificationPolicy::quiet_tick(UtcTime now, std::chrono::microseconds quiet) {
  return from_change(reach_.tick(now, quiet), now);
}
std::optional<Notice> NotificationPolicy::dwt_run_failed(std::string_view m, UtcTime now) {
  return gate(dwt_failed_notice(m), now);
}
std::optional<Notice> NotificationPolicy::remembered_session_ended(UtcTime now) {
  return gate(session_ended_notice(), now);
}

}  // namespace tarnwick
