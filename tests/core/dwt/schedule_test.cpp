/*
 * Checks when a scheduled run falls due and whether it is due at a given moment, for an interval
 * counted from the last run and for a fixed time of day. Two builders make complete settings
 * records, which the cases then alter or strip of a key, and the current time is passed in as a
 * plain local time. The stored last-run text is checked on its own, in both directions, because
 * the due time is computed from it. The replays at the end join these parts: a minute loop asks
 * whether a run is due and writes its end time back into the settings for the next check.
 */
#include "dwt/schedule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;
using namespace std::chrono;

namespace {

// The parts are simply added up, and the microseconds term gives the sum its precision: us =
// 250000 is a quarter of a second past s.
LocalTime lt(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return local_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// The interval is a Record, not a number, so that cases can pass text, null or values out of
// range. An empty last stands for a schedule that never ran.
Record hourly(Record interval, const char* last) {
  return Record{{"dwt_auto_submit_enabled", true},
                {"dwt_schedule_mode", "hourly"},
                {"dwt_interval_hours", interval},
                {"dwt_daily_time", "02:00"},
                {"last_dwt_run_at", last}};
}

// The one-hour interval is filled in as well, so a daily record handled by the interval rule would
// show up as last run plus one hour instead of the daily time.
Record daily(Record time, const char* last) {
  return Record{{"dwt_auto_submit_enabled", true},
                {"dwt_schedule_mode", "daily"},
                {"dwt_interval_hours", 1},
                {"dwt_daily_time", time},
                {"last_dwt_run_at", last}};
}

}  // namespace

TEST(DwtSchedule, IntervalRule) {
  // Half a minute before 11:00, so that falling back to now cannot be mistaken for last run plus
  // one hour.
  const LocalTime now = lt(2025, 3, 1, 10, 59, 30);
  struct Case {
    const char* name;
    Record settings;
    LocalTime want;
  };
  // The same instant as last_t below, once as stored text and once as a time; change both
  // together.
  const char* last = "2025-03-01T10:00:00";
  const LocalTime last_t = lt(2025, 3, 1, 10);
  // Numbers below 0.1 hour are raised to 0.1, which is 6 minutes, but zero and unreadable values
  // become one hour: -3 gives 10:06, 0 gives 11:00. An interval too large for the clock gives the
  // latest time it can hold instead of overflowing.
  const Case cases[] = {
      {"one hour from the last run", hourly(1, last), lt(2025, 3, 1, 11)},
      {"fraction kept", hourly(1, "2025-03-01T10:00:00.250000"), lt(2025, 3, 1, 11, 0, 0, 250000)},
      {"no last run: now", hourly(1, ""), now},
      {"unreadable last run: now", hourly(1, "yesterday"), now},
      {"last run not text: now",
       [] {
         Record r = hourly(1, "");
         // Set afterwards because the builder takes the last run only as text.
         r["last_dwt_run_at"] = 5;
         return r;
       }(),
       now},
      {"2.5 hours", hourly(2.5, last), last_t + minutes{150}},
      {"2.5 as text", hourly("2.5", last), last_t + minutes{150}},
      {"0.05 raised to 0.1", hourly(0.05, last), last_t + minutes{6}},
      {"negative raised to 0.1", hourly(-3, last), last_t + minutes{6}},
      {"zero is one hour", hourly(0, last), last_t + hours{1}},
      {"empty is one hour", hourly("", last), last_t + hours{1}},
      {"abc is one hour", hourly("abc", last), last_t + hours{1}},
      {"null is one hour", hourly(nullptr, last), last_t + hours{1}},
      {"inf text is one hour", hourly("inf", last), last_t + hours{1}},
      {"large interval", hourly(48, last), last_t + hours{48}},
      {"absent interval",
       [&] {
         Record r = hourly(1, last);
         r.erase("dwt_interval_hours");
         return r;
       }(),
       last_t + hours{1}},
      {"unknown mode uses interval",
       [&] {
         Record r = hourly(3, last);
         // An unknown mode is treated as an interval: 10:00 plus 3 hours is 13:00, and the daily
         // time of 02:00 plays no part.
         r["dwt_schedule_mode"] = "weekly";
         return r;
       }(),
       last_t + hours{3}},
      {"mode is exact",
       [&] {
         Record r = hourly(3, last);
         r["dwt_schedule_mode"] = "Daily";
         return r;
       }(),
       last_t + hours{3}},
      {"no mode uses interval",
       [&] {
         Record r = hourly(3, last);
         r.erase("dwt_schedule_mode");
         return r;
       }(),
       last_t + hours{3}},
      {"beyond the clock's range", hourly(1e300, last), LocalTime::max()},
      {"just inside the range", hourly(2.0e8, last), last_t + hours{200000000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iso_local(next_run_due_at(c.settings, now)), iso_local(c.want)) << c.name;
}

TEST(DwtSchedule, IntervalDueCheck) {
  const Record s = hourly(1, "2025-03-01T10:00:00");
  EXPECT_FALSE(is_due(s, lt(2025, 3, 1, 10, 59, 30)));
  // The limit is inclusive: at exactly last run plus interval the run is due.
  EXPECT_TRUE(is_due(s, lt(2025, 3, 1, 11, 0, 0)));
  EXPECT_TRUE(is_due(s, lt(2025, 3, 1, 11, 0, 30)));
  EXPECT_TRUE(is_due(hourly(1, ""), lt(2025, 3, 1, 10)));  // never ran: due at once
  // The due time is pinned to the clock's maximum here, so not even a date centuries ahead reaches
  // it.
  EXPECT_FALSE(is_due(hourly(1e300, "2025-03-01T10:00:00"), lt(2999, 1, 1)));
}

TEST(DwtSchedule, DailyTimeParsing) {
  struct Case {
    Record text;
    int minutes;
  };
  // A readable time is two runs of digits around one colon, with white space (the no-break space
  // too) ignored and leading zeros allowed: "7:5" is 7 * 60 + 5 = 425. Signs, a third part, a
  // minute of 60 or a value that is not text give the default of 02:00, which is 120.
  const Case cases[] = {
      {"02:00", 120},
      {"7:5", 7 * 60 + 5},
      {" 7 : 05 ", 7 * 60 + 5},
      {"\xC2\xA0"
       "7:05",
       425},
      {"00:00", 0},
      {"23:59", 23 * 60 + 59},
      {"0007:0005", 425},
      {"25:00", 120},
      {"0700", 120},
      {"07:30:00", 120},
      {"7:60", 120},
      {"-1:00", 120},
      {"+7:05", 120},
      {"7:", 120},
      {":05", 120},
      {"ab:cd", 120},
      {"7.5:00", 120},
      {"", 120},
      {nullptr, 120},
      {7, 120},
      {"99999999999999999999:00", 120},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_daily_minutes(Record{{"dwt_daily_time", c.text}}), c.minutes) << c.text.dump();
  // A missing key gives the same default as an unreadable value.
  EXPECT_EQ(_daily_minutes(Record::object()), 120);
}

TEST(DwtSchedule, DailyRule) {
  struct Case {
    const char* name;
    Record settings;
    LocalTime now;
    LocalTime want;
    bool due;
  };
  // Today's time stands until a run has ended at or after it; then tomorrow's takes over. A last
  // run at exactly 02:00:00 therefore counts for that day, while a manual run at 01:30 does not. A
  // time that passed without a run stays today's, in the past, which is what makes it due at once.
  const Case cases[] = {
      {"last run yesterday, before the time", daily("02:00", "2025-03-01T02:00:40"), lt(2025, 3, 2, 1),
       lt(2025, 3, 2, 2), false},
      {"last run today after the time", daily("02:00", "2025-03-02T02:00:40"), lt(2025, 3, 2, 9),
       lt(2025, 3, 3, 2), false},
      {"last run exactly at the time", daily("02:00", "2025-03-02T02:00:00"), lt(2025, 3, 2, 9),
       lt(2025, 3, 3, 2), false},
      {"manual run before the time", daily("02:00", "2025-03-02T01:30:00"), lt(2025, 3, 2, 1, 45),
       lt(2025, 3, 2, 2), false},
      {"missed run: due at once", daily("02:00", "2025-03-01T02:00:40"), lt(2025, 3, 2, 9), lt(2025, 3, 2, 2),
       true},
      {"never ran, time passed", daily("02:00", ""), lt(2025, 3, 2, 9), lt(2025, 3, 2, 2), true},
      {"never ran, time ahead", daily("22:15", ""), lt(2025, 3, 2, 9), lt(2025, 3, 2, 22, 15), false},
      {"unreadable last run", daily("02:00", "not a time"), lt(2025, 3, 2, 9), lt(2025, 3, 2, 2), true},
      {"7:5 means 07:05", daily("7:5", ""), lt(2025, 3, 2, 7, 5), lt(2025, 3, 2, 7, 5), true},
      {"invalid time means 02:00", daily("0700", ""), lt(2025, 3, 2, 1), lt(2025, 3, 2, 2), false},
      {"late run yesterday", daily("02:00", "2025-03-01T23:00:00"), lt(2025, 3, 2, 1, 59, 59),
       lt(2025, 3, 2, 2), false},
      {"month end", daily("23:30", "2025-02-28T23:45:00"), lt(2025, 2, 28, 23, 50), lt(2025, 3, 1, 23, 30),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso_local(next_run_due_at(c.settings, c.now)), iso_local(c.want)) << c.name;
    EXPECT_EQ(is_due(c.settings, c.now), c.due) << c.name;
  }
}

TEST(DwtSchedule, SwitchedOffIsNeverDue) {
  // Null, zero and empty text count as switched off, just like false.
  for (Record off : {Record(false), Record(nullptr), Record(0), Record("")}) {
    // The hour ran out long ago, so nothing but the switch can keep this from being due.
    Record s = hourly(1, "2000-01-01T00:00:00");
    s["dwt_auto_submit_enabled"] = off;
    EXPECT_FALSE(is_due(s, lt(2025, 3, 1))) << off.dump();
    // Never ran, and noon is past 02:00: this too would be due if it were switched on.
    Record d = daily("02:00", "");
    d["dwt_auto_submit_enabled"] = off;
    EXPECT_FALSE(is_due(d, lt(2025, 3, 1, 12))) << off.dump();
  }
  Record absent = hourly(1, "");
  absent.erase("dwt_auto_submit_enabled");
  EXPECT_FALSE(is_due(absent, lt(2025, 3, 1)));
}

TEST(DwtSchedule, LastRunText) {
  struct Case {
    LocalTime t;
    const char* text;
  };
  // A whole second is written without a fraction; otherwise the fraction has six digits, so 5
  // microseconds become .000005.
  const Case cases[] = {
      {lt(2025, 3, 1, 10, 0, 0), "2025-03-01T10:00:00"},
      {lt(2025, 3, 1, 10, 0, 0, 5), "2025-03-01T10:00:00.000005"},
      {lt(2025, 12, 31, 23, 59, 59, 999999), "2025-12-31T23:59:59.999999"},
      {lt(2025, 1, 2, 3, 4, 5, 600000), "2025-01-02T03:04:05.600000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_fmt_last_run(c.t), c.text);
    auto back = _parse_last_run(Record{{"last_dwt_run_at", _fmt_last_run(c.t)}});
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t);
  }
  // Date and time must both be there with a T between them, and a day that does not exist, such as
  // 30 February, is refused instead of rolling over into March.
  for (const char* bad : {"", "2025-03-01", "2025-03-01 10:00:00", "2025-02-30T10:00:00", "10:00", "garbage"})
    EXPECT_FALSE(_parse_last_run_text(bad)) << bad;
  EXPECT_FALSE(_parse_last_run(Record::object()));
  EXPECT_FALSE(_parse_last_run(Record{{"last_dwt_run_at", nullptr}}));
}

TEST(DwtSchedule, LastRunWithOffsetIsConvertedToLocalTime) {
  // Both texts name this instant, as 10:00 at five hours behind UTC is 15:00 UTC. The expected
  // value goes through to_local, so the test holds in whatever zone the machine is set to.
  const UtcTime utc = sys_days{year{2025} / 3 / 1} + hours{15};
  auto a = _parse_last_run_text("2025-03-01T10:00:00-05:00");
  auto b = _parse_last_run_text("2025-03-01T15:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, to_local(utc));
  EXPECT_EQ(*b, to_local(utc));
}

namespace {

// Replays the engine's loop: a check every 60 s, a run recording the time it ended.
std::vector<LocalTime> simulate(Record settings, LocalTime start, LocalTime end) {
  std::vector<LocalTime> runs;
  for (LocalTime now = start; now < end; now += seconds{60}) {
    if (is_due(settings, now)) {
      runs.push_back(now);
      // The interval counts from the end of a run, not from its start.
      settings["last_dwt_run_at"] = _fmt_last_run(now + seconds{7});  // the call took 7 s
    }
  }
  return runs;
}

}  // namespace

TEST(DwtSchedule, LoopReplayInterval) {
  // The run at 08:00:00 ends at 08:00:07 and the next is due at 10:30:07, which the check at
  // 10:31:00 is the first to see: 151 minutes from start to start.
  auto runs = simulate(hourly(2.5, ""), lt(2025, 3, 1, 8), lt(2025, 3, 1, 20));
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(runs[0], lt(2025, 3, 1, 8));  // at the first check
  // 2 h 30 min after the end of the previous run, rounded up to the next check.
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i] - runs[i - 1], minutes{151});
}

TEST(DwtSchedule, LoopReplayDaily) {
  Record s = daily("02:00", "2025-03-01T02:00:40");
  // The run missed on the 2nd happens at the first check, then 02:00 applies again; the replay
  // stops an hour before the run of the 5th. simulate works on its own copy, so s still holds the
  // old last run afterwards.
  auto runs = simulate(s, lt(2025, 3, 2, 9), lt(2025, 3, 5, 1));
  const std::vector<LocalTime> want = {lt(2025, 3, 2, 9), lt(2025, 3, 3, 2), lt(2025, 3, 4, 2)};
  EXPECT_EQ(runs, want);
  // A manual run after today's time moves the next scheduled run to tomorrow.
  s["last_dwt_run_at"] = _fmt_last_run(lt(2025, 3, 2, 12));
  EXPECT_EQ(next_run_due_at(s, lt(2025, 3, 2, 13)), lt(2025, 3, 3, 2));
}
