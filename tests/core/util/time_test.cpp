/*
 * Pins the time helpers to fixed instants and typed text, mostly through tables of an input and
 * its wanted result. In the tables of dates, nullopt marks text that must be refused. Conversion
 * to local time depends on the machine's zone, so it is checked by going there and back.
 */
#include "util/time.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono;

namespace {
// Does not check the date: sys_days counts on from the first of the month, so 30 February 2025
// would become 2 March.
UtcTime utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}
}  // namespace

// The day is kept where the target month has it and otherwise drops to that month's last: 31 March
// less one month gives 28 February, or 29 in 2024. Thirteen months before January 2024 is December
// 2022.
TEST(Time, MonthsAgoClampsDayAndCrossesYears) {
  EXPECT_EQ(_months_ago_iso(12, utc(2025, 3, 31, 10)), "2024-03-31T10:00:00+00:00");
  EXPECT_EQ(_months_ago_iso(1, utc(2025, 3, 31, 10)), "2025-02-28T10:00:00+00:00");
  EXPECT_EQ(_months_ago_iso(1, utc(2024, 3, 31, 10)), "2024-02-29T10:00:00+00:00");
  EXPECT_EQ(_months_ago_iso(13, utc(2024, 1, 15)), "2022-12-15T00:00:00+00:00");
  // The 45 microseconds show as .000045, while the whole seconds above have no fraction.
  EXPECT_EQ(_months_ago_iso(0, utc(2024, 1, 15, 1, 2, 3, 45)), "2024-01-15T01:02:03.000045+00:00");
  EXPECT_EQ(_months_ago_iso(25, utc(2024, 1, 15)), "2021-12-15T00:00:00+00:00");
}

// Seconds are padded to two digits after minutes and left out when zero: 125 is 2 * 60 + 5, so "2m
// 05s". There is no hour unit, and a negative count reads as zero.
TEST(Time, FmtCountdown) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m"}, {61, "1m 01s"}, {125, "2m 05s"}, {3600, "60m"}, {-5, "0s"}};
  for (auto [s, t] : cases) EXPECT_EQ(_fmt_countdown(s), t) << s;
}

TEST(Time, IsoTextAndParse) {
  // Unlike the month helper, this writes six decimals even for a whole second.
  EXPECT_EQ(iso_utc(utc(2026, 1, 2, 3, 4, 5)), "2026-01-02T03:04:05.000000+00:00");
  auto lt = parse_iso_local("2026-01-02T03:04:05.5");
  ASSERT_TRUE(lt);
  EXPECT_EQ(iso_local(*lt), "2026-01-02T03:04:05.500000");
  // These two check only that the text is accepted, not which time comes out.
  EXPECT_TRUE(parse_iso_local("2026-01-02"));
  EXPECT_TRUE(parse_iso_local("2026-01-02 10:00:00+01:00"));
  for (const char* bad : {"", "2026-02-30", "2026-1-02", "2026-01-02T25:00", "2026-01-02Tx", "nope"})
    EXPECT_FALSE(parse_iso_local(bad)) << bad;
}

TEST(Time, LocalRoundTrip) {
  UtcTime t = utc(2026, 6, 1, 12, 30, 0, 250);
  EXPECT_EQ(from_local(to_local(t)), t);
}

TEST(Time, UkAndIsoTypedDates) {
  const auto d = [](int y, unsigned m, unsigned dd) { return year_month_day{year{y}, month{m}, day{dd}}; };
  struct Case {
    const char* text;
    std::optional<year_month_day> want;
  };
  // Slashes mean day first, so 05/03 is 5 March. That form may drop leading zeros but needs a
  // four-digit year, while the ISO form needs its full width. No-break spaces are trimmed too.
  const Case cases[] = {
      {"05/03/2025", d(2025, 3, 5)},
      {"5/3/2025", d(2025, 3, 5)},
      {" 31/12/2024\t", d(2024, 12, 31)},
      {"\u00A029/02/2024\u00A0", d(2024, 2, 29)},
      {"2025-03-05", d(2025, 3, 5)},
      {" 2025-03-05 ", d(2025, 3, 5)},
      // Days that do not exist, other orders and partial forms are no date.
      {"29/02/2025", std::nullopt},
      {"31/04/2025", std::nullopt},
      {"13/13/2025", std::nullopt},
      {"00/03/2025", std::nullopt},
      {"05/03/25", std::nullopt},
      {"005/03/2025", std::nullopt},
      {"05/03/2025/1", std::nullopt},
      {"05-03-2025", std::nullopt},
      {"05.03.2025", std::nullopt},
      {"2025-3-5", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"2025-03-05T10:00", std::nullopt},
      {"05/03/2025 10:00", std::nullopt},
      {"//2025", std::nullopt},
      {"", std::nullopt},
      {"today", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uk_or_iso_date(c.text), c.want) << c.text;
  // What the page reads back out is the ISO form the rest of the program uses.
  EXPECT_EQ(fmt_iso_date(*parse_uk_or_iso_date("05/03/2025")), "2025-03-05");
}

TEST(Time, UkDateTimeTextOfIsoValues) {
  struct Case {
    const char* iso;
    std::optional<std::string> want;
  };
  // Seconds are cut off, not rounded, so 23:59:59.999999 stays on its day. A written midnight
  // shows as 00:00, but a bare date gets no time.
  const Case cases[] = {
      {"2025-03-04T08:15:00", "04/03/2025 08:15"},
      {"2025-03-04 08:15", "04/03/2025 08:15"},
      {"2025-03-04T00:00:00", "04/03/2025 00:00"},
      {"2025-12-31T23:59:59.999999", "31/12/2025 23:59"},
      // As written: the offset does not move the time.
      {"2025-03-04T23:30:00+05:00", "04/03/2025 23:30"},
      {"2025-03-04T23:30:00Z", "04/03/2025 23:30"},
      {"2025-03-04", "04/03/2025"},
      {"04/03/2025", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"2025-03-04T25:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uk_date_time_text(c.iso), c.want) << c.iso;
}
