#include "companion/notifications.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono;

UtcTime t0() { return UtcTime(sys_days(year{2027} / 1 / 3).time_since_epoch()); }
UtcTime at_min(double m) { return t0() + duration_cast<microseconds>(duration<double, std::ratio<60>>(m)); }

TEST(NoticeLimiter, OncePerCausePerHour) {
  struct Step {
    NoticeCause cause;
    double minute;
    bool shown;
  };
  const std::vector<Step> steps = {
      {NoticeCause::file_to_errors, 0, true},
      {NoticeCause::file_to_errors, 1, false},
      {NoticeCause::dwt_failed, 2, true},
      {NoticeCause::file_to_errors, 59.9, false},
      {NoticeCause::file_to_errors, 60, true},
      {NoticeCause::dwt_failed, 61, false},
      {NoticeCause::dwt_failed, 62, true},
      {NoticeCause::session_ended, 61, true},
      {NoticeCause::session_ended, 100, false},
      {NoticeCause::file_to_errors, 30, true},  // the clock set back: not silenced
  };
  NoticeLimiter lim;
  for (const auto& s : steps)
    EXPECT_EQ(lim.allow(s.cause, at_min(s.minute)), s.shown) << int(s.cause) << " at " << s.minute;
}

TEST(NotificationPolicy, UnreachableOnlyAfterFifteenMinutesAndOnceWhenBack) {
  enum Ev { fail, ok, quiet };
  struct Step {
    Ev ev;
    double minute;
    std::optional<NoticeCause> shown;
  };
  const std::vector<Step> steps = {
      {fail, 0, {}},
      {fail, 10, {}},
      {fail, 14.9, {}},
      {fail, 15, NoticeCause::backend_unreachable},
      {fail, 16, {}},  // told once
      {ok, 20, NoticeCause::backend_back},
      {ok, 21, {}},    // back is told once
      {fail, 22, {}},  // a new outage starts its own 15 minutes
      {ok, 25, {}},    // short blip: nothing to tell
      {fail, 30, {}},
      {fail, 46, {}},   // 16 minutes, but the hour since the last notice is not over
      {quiet, 50, {}},  // four minutes quiet: still the same outage
      {quiet, 52, {}},  // an outage that was never shown ends silently
      {fail, 80, {}},
      {fail, 95, NoticeCause::backend_unreachable},
      {quiet, 97, {}},  // two minutes quiet is not enough
      {quiet, 101, NoticeCause::backend_back},
  };
  NotificationPolicy p;
  for (const auto& s : steps) {
    std::optional<Notice> n;
    if (s.ev == fail) n = p.poll_failed_unreachable(at_min(s.minute));
    if (s.ev == ok) n = p.backend_reached(at_min(s.minute));
    if (s.ev == quiet) n = p.quiet_tick(at_min(s.minute), minutes(5));
    EXPECT_EQ(n ? std::optional(n->cause) : std::nullopt, s.shown) << "minute " << s.minute;
  }
}

TEST(NotificationPolicy, SwitchedOffShowsNothing) {
  NotificationPolicy p(false);
  EXPECT_FALSE(p.file_moved_to_errors("a.csv", at_min(0)));
  EXPECT_FALSE(p.dwt_run_failed("x", at_min(0)));
  EXPECT_FALSE(p.remembered_session_ended(at_min(0)));
  p.set_enabled(true);
  auto n = p.file_moved_to_errors("weighbridge_1.csv", at_min(1));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->message, "weighbridge_1.csv was moved to the errors folder. Open Divovu to see why.");
}

TEST(IsUnreachableReport, TellsOutagesFromOtherErrors) {
  struct Case {
    const char* message;
    bool outage;
  };
  const std::vector<Case> cases = {
      {"a.csv: backend unreachable (Could not connect) — the file stays in the watch folder", true},
      {"a.csv row 3: backend unreachable (timeout) — the file stays", true},
      {"The account could not be confirmed, the backend did not answer (timeout) — nothing was read", true},
      {"a.csv row 3: duplicate key value violates unique constraint", false},
      {"a.csv: file is locked by another application — will retry next poll", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unreachable_report(c.message), c.outage) << c.message;
}

}  // namespace
}  // namespace tarnwick
