/*
 * Converts between UTC instants, local wall-clock times and their text. Both kinds are microsecond
 * time points but on different clocks, so the compiler keeps them from being mixed. Crossing from
 * one to the other goes through the C library's zone rules, which know whole seconds only, so the
 * fraction is set aside and added back. The date-time readers share parse_iso_local for syntax and
 * range checks, and bad text gives nullopt, not an exception.
 */
#include "util/time.h"

#include <fmt/format.h>

#include <ctime>

#include "util/unicode.h"

namespace tarnwick {

using namespace std::chrono;

namespace {

std::tm to_tm_local(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

// Expects less than one second. The zero padding carries the scale: 5000 microseconds must read
// ".005000", not ".5000".
std::string fraction(microseconds us, bool keep_zero) {
  if (us.count() == 0 && !keep_zero) return {};
  return fmt::format(".{:06d}", us.count());
}

template <class Clock>
std::string iso_datetime(time_point<Clock, microseconds> t) {
  // Floor, not truncation, so a time before 1970 still lands on the right day with a time of day
  // that is not negative.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

template <class Clock>
microseconds sub_second(time_point<Clock, microseconds> t) {
  return t - floor<seconds>(t);
}

}  // namespace

UtcTime now_utc() { return floor<microseconds>(system_clock::now()); }

LocalTime to_local(UtcTime t) {
  auto secs = floor<seconds>(t);
  std::tm tm = to_tm_local(system_clock::to_time_t(secs));
  // The C fields count years from 1900 and months from 0, so both are shifted before the date is
  // built.
  auto day = local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + (t - secs);
}

LocalTime now_local() { return to_local(now_utc()); }

UtcTime from_local(LocalTime t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  std::tm tm{};
  tm.tm_year = int(ymd.year()) - 1900;
  tm.tm_mon = int(unsigned(ymd.month())) - 1;
  tm.tm_mday = int(unsigned(ymd.day()));
  tm.tm_hour = int(hms.hours().count());
  tm.tm_min = int(hms.minutes().count());
  tm.tm_sec = int(hms.seconds().count());
  // Leaves it to mktime to find whether summer time applies; a fixed 0 would read summer times as
  // standard time. A wall time that a clock change skips or repeats gets the C library's choice.
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  return floor<microseconds>(system_clock::from_time_t(tt)) + hms.subseconds();
}

std::string iso_utc(UtcTime t, bool keep_zero_fraction) {
  return iso_datetime(t) + fraction(sub_second(t), keep_zero_fraction) + "+00:00";
}

std::string iso_local(LocalTime t) { return iso_datetime(t) + fraction(sub_second(t), false); }

std::optional<LocalTime> parse_iso_local(std::string_view s) {
  // Reads exactly n digits, with no sign or space allowed, and leaves `out` untouched on failure.
  // The length test comes first, so a short text is never read past its end.
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int Y, M, D, h = 0, m = 0, sec = 0;
  // The size test must stand before s[4] and s[7], because the first four digits alone prove only
  // four characters.
  if (!digits(0, 4, Y) || s.size() < 10 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D))
    return std::nullopt;
  year_month_day ymd{year{Y}, month{unsigned(M)}, day{unsigned(D)}};
  // Refuses days the calendar lacks, such as 2025-02-29, before any arithmetic is done with them.
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 10;
  long long us = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
    if (!digits(pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, m))
      return std::nullopt;
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Digits after the sixth are dropped, not rounded, and missing ones are filled with
          // zeros below: ".5" gives 500000 and ".1234567" gives 123456.
          if (n < 6) us = us * 10 + (s[pos] - '0');
          ++n;
          ++pos;
        }
        if (n == 0) return std::nullopt;
        for (; n < 6; ++n) us *= 10;
      }
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  }
  if (pos < s.size()) {
    std::string_view rest = s.substr(pos);
    int oh, om;
    bool offset = rest == "Z" || (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
                                  digits(pos + 1, 2, oh) && digits(pos + 4, 2, om));
    if (!offset) return std::nullopt;
  }
  return local_days{ymd} + hours{h} + minutes{m} + seconds{sec} + microseconds{us};
}

std::optional<UtcTime> parse_iso_utc(std::string_view s) {
  const std::optional<LocalTime> wall = parse_iso_local(s);
  if (!wall) return std::nullopt;
  // Takes the wall time as if it were UTC; an offset in the text then corrects it.
  UtcTime t{wall->time_since_epoch()};
  // parse_iso_local accepted the text, so a tail of six characters is a valid offset.
  if (s.size() >= 6) {
    const std::string_view tail = s.substr(s.size() - 6);
    if ((tail[0] == '+' || tail[0] == '-') && tail[3] == ':' && s.size() > 16) {
      const int h = (tail[1] - '0') * 10 + (tail[2] - '0');
      const int m = (tail[4] - '0') * 10 + (tail[5] - '0');
      const minutes off{h * 60 + m};
      // A plus offset means the written clock runs ahead of UTC, so it is subtracted: 12:00+01:00
      // is 11:00 UTC, and 12:00-05:00 is 17:00 UTC.
      t -= tail[0] == '+' ? off : -off;
    }
  }
  return t;
}

std::string fmt_ddmmyyyy(year_month_day d) {
  return fmt::format("{:02d}/{:02d}/{:04d}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

std::string fmt_iso_date(year_month_day d) {
  return fmt::format("{:04d}-{:02d}-{:02d}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

std::optional<year_month_day> parse_uk_or_iso_date(std::string_view text) {
  text = trim_ws_view(text);
  // With exactly ten characters there is no room for a time or offset, so parse_iso_local can
  // accept nothing but a plain date here.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    if (auto t = parse_iso_local(text)) return year_month_day{floor<days>(*t)};
    return std::nullopt;
  }
  // D/M/YYYY up to DD/MM/YYYY.
  int part[3] = {0, 0, 0};
  int len[3] = {0, 0, 0};
  int at = 0;
  for (char ch : text) {
    if (ch == '/') {
      if (++at > 2) return std::nullopt;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    part[at] = part[at] * 10 + (ch - '0');
    // Checking the length at each digit also keeps the sum small, so a long run of digits is
    // refused before it can overflow.
    if (++len[at] > (at == 2 ? 4 : 2)) return std::nullopt;
  }
  if (at != 2 || len[0] == 0 || len[1] == 0 || len[2] != 4) return std::nullopt;
  const year_month_day d{year{part[2]}, month{unsigned(part[1])}, day{unsigned(part[0])}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<std::string> uk_date_time_text(std::string_view iso) {
  const auto t = parse_iso_local(iso);
  if (!t) return std::nullopt;
  const auto day_start = floor<days>(*t);
  std::string out = fmt_ddmmyyyy(year_month_day{day_start});
  // A time of day follows the ten characters of the date.
  if (iso.size() > 10) {
    // Seconds are cut off, not rounded: 14:05:59 reads 14:05.
    const hh_mm_ss hms{floor<minutes>(*t - day_start)};
    out += fmt::format(" {:02d}:{:02d}", hms.hours().count(), hms.minutes().count());
  }
  return out;
}

year_month_day today_local() { return year_month_day{floor<days>(now_local())}; }

std::string _months_ago_iso(int months, UtcTime now) {
  auto day = floor<days>(now);
  year_month_day ymd{day};
  auto tod = now - day;
  // Months count from 0 here. January (0) less 2 gives t = -2, ydiv = -(13 / 12) = -1 and m = -2 +
  // 12 + 1 = 11: November of the year before. Plain division would give year 0 and a negative
  // month.
  int t = (int(unsigned(ymd.month())) - 1) - months;
  int ydiv = t >= 0 ? t / 12 : -((-t + 11) / 12);  // floor division
  int y = int(ymd.year()) + ydiv;
  unsigned m = unsigned(t - ydiv * 12) + 1;
  auto last_day = year_month_day_last{year{y}, month_day_last{month{m}}}.day();
  // 31 March less one month becomes 28 or 29 February; unclamped, the date would not exist.
  auto d = std::min(ymd.day(), last_day);
  UtcTime target = sys_days{year{y} / month{m} / d} + tod;
  return iso_utc(target, false);
}

std::string _months_ago_iso(int months) { return _months_ago_iso(months, now_utc()); }

// There is no hours part, so 3600 seconds reads "60m".
std::string _fmt_countdown(long long seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return fmt::format("{}s", seconds);
  long long m = seconds / 60, s = seconds % 60;
  return s == 0 ? fmt::format("{}m", m) : fmt::format("{}m {:02d}s", m, s);
}

}  // namespace tarnwick
