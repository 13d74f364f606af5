/*
 * Pins the first and last day, both inclusive, that a preset key gives for a known "today". Fixed
 * tables cover the month, year and leap-day edges. A sweep over six years then checks the ranges
 * against each other, so a slip between the table rows still shows. The tables and the sweep pass
 * today in and so do not depend on the clock; the last test leaves it out and gets the local date.
 */
#include <gtest/gtest.h>

#include "movements/movements.h"

using namespace tarnwick;
using namespace std::chrono;

namespace {

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// Prints an absent bound as "null", so a failed comparison shows readable dates and two absent
// bounds count as equal.
std::string show(const std::optional<year_month_day>& d) { return d ? fmt_iso_date(*d) : "null"; }

}  // namespace

TEST(DatePresets, KeysAndLabelsInOrder) {
  const std::pair<std::string_view, std::string_view> want[] = {
      {"today", "Today"},         {"yesterday", "Yesterday"},   {"this_week", "This Week"},
      {"last_week", "Last Week"}, {"this_month", "This Month"}, {"last_month", "Last Month"},
      {"all", "All Dates"},
  };
  // A length mismatch has to stop the test here, because the loop indexes both lists up to the
  // length of want.
  ASSERT_EQ(kMovementDatePresets.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(kMovementDatePresets[i], want[i]) << i;
}

TEST(DatePresets, Ranges) {
  struct Case {
    year_month_day today;
    const char* preset;
    std::optional<year_month_day> first, last;
  };
  // Weeks run Monday to Sunday: 1 January 2025 is a Wednesday, so its week starts on 30 December
  // 2024. Keys match exactly, so "Today", "custom" and an empty key give no bounds, just as "all"
  // does.
  const Case cases[] = {
      {ymd(2025, 3, 12), "today", ymd(2025, 3, 12), ymd(2025, 3, 12)},
      {ymd(2025, 3, 1), "yesterday", ymd(2025, 2, 28), ymd(2025, 2, 28)},
      {ymd(2025, 1, 1), "yesterday", ymd(2024, 12, 31), ymd(2024, 12, 31)},
      // 2025-03-10 is a Monday, 2025-03-16 a Sunday.
      {ymd(2025, 3, 10), "this_week", ymd(2025, 3, 10), ymd(2025, 3, 16)},
      {ymd(2025, 3, 16), "this_week", ymd(2025, 3, 10), ymd(2025, 3, 16)},
      {ymd(2025, 3, 16), "last_week", ymd(2025, 3, 3), ymd(2025, 3, 9)},
      {ymd(2025, 3, 12), "last_week", ymd(2025, 3, 3), ymd(2025, 3, 9)},
      {ymd(2025, 1, 1), "this_week", ymd(2024, 12, 30), ymd(2025, 1, 5)},
      {ymd(2025, 1, 1), "last_week", ymd(2024, 12, 23), ymd(2024, 12, 29)},
      {ymd(2024, 2, 10), "this_month", ymd(2024, 2, 1), ymd(2024, 2, 29)},
      {ymd(2025, 2, 10), "this_month", ymd(2025, 2, 1), ymd(2025, 2, 28)},
      {ymd(2025, 4, 30), "this_month", ymd(2025, 4, 1), ymd(2025, 4, 30)},
      {ymd(2025, 1, 15), "last_month", ymd(2024, 12, 1), ymd(2024, 12, 31)},
      {ymd(2024, 3, 31), "last_month", ymd(2024, 2, 1), ymd(2024, 2, 29)},
      {ymd(2025, 3, 31), "last_month", ymd(2025, 2, 1), ymd(2025, 2, 28)},
      {ymd(2025, 3, 12), "all", std::nullopt, std::nullopt},
      {ymd(2025, 3, 12), "custom", std::nullopt, std::nullopt},
      {ymd(2025, 3, 12), "", std::nullopt, std::nullopt},
      {ymd(2025, 3, 12), "Today", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [first, last] = _preset_date_range(c.preset, c.today);
    EXPECT_EQ(show(first), show(c.first)) << c.preset << " " << fmt_iso_date(c.today);
    EXPECT_EQ(show(last), show(c.last)) << c.preset << " " << fmt_iso_date(c.today);
  }
}

// Every day over several years, leap years included: the ranges keep their shape.
TEST(DatePresets, ShapeHoldsOnEveryDay) {
  for (sys_days t = sys_days{ymd(2023, 1, 1)}; t <= sys_days{ymd(2028, 12, 31)}; t += days{1}) {
    const year_month_day today{t};
    SCOPED_TRACE(fmt_iso_date(today));
    auto [wf, wl] = _preset_date_range("this_week", today);
    // Both bounds are dereferenced below, so a missing one ends the test.
    ASSERT_TRUE(wf && wl);
    EXPECT_EQ(weekday{sys_days{*wf}}, Monday);
    EXPECT_EQ(sys_days{*wl} - sys_days{*wf}, days{6});
    EXPECT_TRUE(sys_days{*wf} <= t && t <= sys_days{*wl});
    auto [lf, ll] = _preset_date_range("last_week", today);
    // last_week has to end the day before this_week starts, with no gap and no overlap.
    EXPECT_EQ(sys_days{*lf}, sys_days{*wf} - days{7});
    EXPECT_EQ(sys_days{*ll}, sys_days{*wf} - days{1});
    auto [mf, ml] = _preset_date_range("this_month", today);
    EXPECT_EQ(*mf, today.year() / today.month() / 1);
    // The day after the last one must be a 1st, which checks the month's length without a table:
    // 29 February 2024 plus one day is 1 March.
    EXPECT_EQ(year_month_day{sys_days{*ml} + days{1}}.day(), day{1});
    EXPECT_EQ(ml->month(), today.month());
    auto [pf, pl] = _preset_date_range("last_month", today);
    EXPECT_EQ(sys_days{*pl} + days{1}, sys_days{*mf});
    EXPECT_EQ(pf->day(), day{1});
    EXPECT_EQ(pf->month(), pl->month());
    auto [yf, yl] = _preset_date_range("yesterday", today);
    EXPECT_EQ(sys_days{*yf}, t - days{1});
    EXPECT_EQ(yf, yl);
  }
}

TEST(DatePresets, DefaultTodayIsTheLocalDate) {
  // Bracketed by two reads of the clock so a run across midnight cannot fail.
  auto before = today_local();
  auto [first, last] = _preset_date_range("today");
  auto after = today_local();
  ASSERT_TRUE(first && last);
  EXPECT_TRUE(*first == before || *first == after);
  EXPECT_EQ(first, last);
}
