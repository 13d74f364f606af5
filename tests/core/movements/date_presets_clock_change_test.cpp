// Dates the movement filters take from the PC's clock, in the users' zone
// around the 2025 clock changes: "today" is the local date, which near
// midnight is not the UTC date, and a month back is a UTC step whatever the
// local offset did meanwhile.
#include <gtest/gtest.h>

#include "local_zone.h"
#include "movements/movements.h"

using namespace tarnwick;
using namespace std::chrono;

namespace {

UtcTime utc(int y, unsigned m, unsigned d, int h, int mi = 0) {
  return UtcTime(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi});
}
year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

}  // namespace

TEST(DatePresetsClockChange, TodayIsTheLocalDateAndTheWeekFollowsIt) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  struct Case {
    UtcTime now;
    year_month_day today;
    year_month_day week_first, week_last;
  };
  const Case cases[] = {
      // Sunday 30 March 23:30 UTC is already Monday 31 March 00:30 BST: a new week.
      {utc(2025, 3, 30, 23, 30), ymd(2025, 3, 31), ymd(2025, 3, 31), ymd(2025, 4, 6)},
      // Saturday 29 March 23:30 UTC is still GMT: the same day.
      {utc(2025, 3, 29, 23, 30), ymd(2025, 3, 29), ymd(2025, 3, 24), ymd(2025, 3, 30)},
      // Sunday 26 October 23:30 UTC is GMT again: still Sunday, the old week.
      {utc(2025, 10, 26, 23, 30), ymd(2025, 10, 26), ymd(2025, 10, 20), ymd(2025, 10, 26)},
      // Saturday 25 October 23:30 UTC is Sunday 00:30 BST.
      {utc(2025, 10, 25, 23, 30), ymd(2025, 10, 26), ymd(2025, 10, 20), ymd(2025, 10, 26)},
  };
  for (const auto& c : cases) {
    const year_month_day today{floor<days>(to_local(c.now))};
    EXPECT_EQ(today, c.today) << iso_utc(c.now);
    const auto [first, last] = _preset_date_range("this_week", today);
    EXPECT_EQ(first, c.week_first) << iso_utc(c.now);
    EXPECT_EQ(last, c.week_last) << iso_utc(c.now);
    const auto [y_first, y_last] = _preset_date_range("yesterday", today);
    EXPECT_EQ(y_first, year_month_day{local_days{c.today} - days{1}});
  }
}

TEST(DatePresetsClockChange, MonthsAgoIsTheSameUtcTimeOfDay) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  struct Case {
    UtcTime now;
    int months;
    const char* want;
  };
  const Case cases[] = {
      // From summer time back into winter time and the other way: the UTC
      // time of day stays, the local one moves by the hour.
      {utc(2025, 4, 15, 0, 30), 1, "2025-03-15T00:30:00+00:00"},
      {utc(2025, 11, 26, 23, 30), 1, "2025-10-26T23:30:00+00:00"},
      {utc(2025, 3, 30, 1, 0), 6, "2024-09-30T01:00:00+00:00"},
      {utc(2025, 10, 31, 12, 0), 8, "2025-02-28T12:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(_months_ago_iso(c.months, c.now), c.want) << c.months;
}

TEST(DatePresetsClockChange, LocalTimesRoundTripOutsideTheSkippedHour) {
  fake::LocalZone london("Europe/London");
  if (!london.in_effect()) GTEST_SKIP() << "the system is not in the UK zone";
  for (UtcTime t = utc(2025, 3, 29, 22); t < utc(2025, 3, 30, 4); t += minutes{15})
    EXPECT_EQ(from_local(to_local(t)), t) << iso_utc(t);
  // In October the repeated hour reads back as one of its two instants: both
  // show the same wall time.
  for (UtcTime t = utc(2025, 10, 25, 22); t < utc(2025, 10, 26, 4); t += minutes{15})
    EXPECT_EQ(to_local(from_local(to_local(t))), to_local(t)) << iso_utc(t);
}
