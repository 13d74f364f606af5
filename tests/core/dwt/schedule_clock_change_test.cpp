// The schedule in the users' zone across the two clock changes of 2025
// (30 March: 01:00 GMT becomes 02:00 BST; 26 October: 02:00 BST becomes 01:00
// GMT), driven the way the engine drives it: a check every 60 s of real time,
// each seeing the PC's local wall time, a run writing last_dwt_run_at.
#include <gtest/gtest.h>

#include <map>

#include "dwt/schedule.h"
#include "local_zone.h"

using namespace tarnwick;
using namespace std::chrono;

namespace {

UtcTime utc(int y, unsigned m, unsigned d, int h, int mi = 0) {
  return UtcTime(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi});
}

struct Run {
  year_month_day day;
  LocalTime at;
};

// Checks from `from` to `to` (UTC) every 60 s; gives every run.
std::vector<Run> simulate(Record settings, UtcTime from, UtcTime to) {
  std::vector<Run> runs;
  for (UtcTime t = from; t < to; t += seconds{60}) {
    const LocalTime now = to_local(t);
    if (!is_due(settings, now)) continue;
    runs.push_back(Run{year_month_day{floor<days>(now)}, now});
    settings["last_dwt_run_at"] = _fmt_last_run(now);
  }
  return runs;
}

Record daily_at(const char* time, const char* last) {
  return Record{{"dwt_auto_submit_enabled", true},
                {"dwt_schedule_mode", "daily"},
                {"dwt_daily_time", time},
                {"last_dwt_run_at", last}};
}

LocalTime lt(int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
  return local_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace

TEST(DwtScheduleClockChange, DailyRuleRunsOncePerDayAcrossBothChanges) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  struct Case {
    const char* name;
    const char* time;
    UtcTime from, to;
    LocalTime change_day_run;  // the run on the day of the change
  };
  const Case cases[] = {
      // 01:30 does not exist on 30 March: the first check after 02:00 BST runs.
      {"spring, 01:30", "01:30", utc(2025, 3, 28, 12), utc(2025, 4, 2, 12), lt(2025, 3, 30, 2, 0)},
      {"spring, 02:00", "02:00", utc(2025, 3, 28, 12), utc(2025, 4, 2, 12), lt(2025, 3, 30, 2, 0)},
      {"spring, 00:30", "00:30", utc(2025, 3, 28, 12), utc(2025, 4, 2, 12), lt(2025, 3, 30, 0, 30)},
      // 01:30 happens twice on 26 October: the first one runs, the second does not.
      {"autumn, 01:30", "01:30", utc(2025, 10, 24, 12), utc(2025, 10, 29, 12), lt(2025, 10, 26, 1, 30)},
      {"autumn, 01:00", "01:00", utc(2025, 10, 24, 12), utc(2025, 10, 29, 12), lt(2025, 10, 26, 1, 0)},
      {"autumn, 02:00", "02:00", utc(2025, 10, 24, 12), utc(2025, 10, 29, 12), lt(2025, 10, 26, 2, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Yesterday's run done, so the simulation starts with nothing owed.
    const std::string last = _fmt_last_run(to_local(c.from) - hours{12});
    const auto runs = simulate(daily_at(c.time, last.c_str()), c.from, c.to);
    std::map<std::string, int> per_day;
    for (const auto& r : runs) ++per_day[fmt_iso_date(r.day)];
    // Every day from the first full day to the last: exactly one run, none skipped.
    const auto first_day = year_month_day{floor<days>(to_local(c.from)) + days{1}};
    const auto last_day = year_month_day{floor<days>(to_local(c.to)) - days{1}};
    for (auto d = local_days{first_day}; d <= local_days{last_day}; d += days{1}) {
      const std::string key = fmt_iso_date(year_month_day{d});
      EXPECT_EQ(per_day[key], 1) << key;
    }
    bool found = false;
    for (const auto& r : runs)
      if (r.day == year_month_day{floor<days>(c.change_day_run)}) {
        found = true;
        EXPECT_EQ(floor<minutes>(r.at), c.change_day_run) << _fmt_last_run(r.at);
      }
    EXPECT_TRUE(found);
  }
}

TEST(DwtScheduleClockChange, IntervalRuleNeitherRunsTwiceNorSkipsAcrossAChange) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  for (const auto& [from, to] : {std::pair{utc(2025, 3, 29, 20), utc(2025, 3, 30, 6)},
                                 std::pair{utc(2025, 10, 25, 20), utc(2025, 10, 26, 6)}}) {
    Record s{{"dwt_auto_submit_enabled", true},
             {"dwt_schedule_mode", "hourly"},
             {"dwt_interval_hours", 1},
             {"last_dwt_run_at", ""}};
    const auto runs = simulate(s, from, to);
    ASSERT_GE(runs.size(), 2u);
    // Runs follow the wall clock: an hour of wall time apart at least. In
    // real time that is never less than an hour (no burst when the clock
    // jumps ahead) and at most two (the repeated hour in October).
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_GE(runs[i].at - runs[i - 1].at, hours{1}) << _fmt_last_run(runs[i].at);
      const auto real_gap = from_local(runs[i].at) - from_local(runs[i - 1].at);
      EXPECT_GE(real_gap, hours{1}) << _fmt_last_run(runs[i].at);
      EXPECT_LE(real_gap, hours{2} + minutes{1}) << _fmt_last_run(runs[i].at);
    }
  }
}

TEST(DwtScheduleClockChange, LastRunTextNamesTheWallClockOnEitherSideOfAChange) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  struct Case {
    UtcTime at;
    const char* text;
  };
  const Case cases[] = {
      {utc(2025, 3, 30, 0, 59), "2025-03-30T00:59:00"},   // GMT, a minute before the change
      {utc(2025, 3, 30, 1, 0), "2025-03-30T02:00:00"},    // BST from here
      {utc(2025, 10, 26, 0, 30), "2025-10-26T01:30:00"},  // the first 01:30 (BST)
      {utc(2025, 10, 26, 1, 30), "2025-10-26T01:30:00"},  // the second 01:30 (GMT)
      {utc(2025, 10, 26, 1, 0), "2025-10-26T01:00:00"},
  };
  for (const auto& c : cases) {
    const std::string text = _fmt_last_run(to_local(c.at));
    EXPECT_EQ(text, c.text);
    // Read back, a daily run at 01:30 that day is done: the next is tomorrow.
    Record s = daily_at("01:30", c.text);
    const auto parsed = _parse_last_run(s);
    ASSERT_TRUE(parsed) << text;
    if (*parsed >= lt(2025, 10, 26, 1, 30) && *parsed < lt(2025, 10, 27, 0, 0)) {
      EXPECT_EQ(next_run_due_at(s, *parsed), lt(2025, 10, 27, 1, 30)) << text;
    }
  }
}
