#pragma once
// Clock types and ISO 8601 text. Every reader of the clock takes the time as a
// parameter (an overload reads the real clock), so tests never sleep.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

UtcTime now_utc();
LocalTime now_local();
// The PC's local time zone, through the C library (GCC 12 has no chrono zones).
LocalTime to_local(UtcTime t);
UtcTime from_local(LocalTime t);

// "2026-12-20T22:35:43.123456+00:00"; with keep_zero_fraction false the
// fraction is left out when it is zero.
std::string iso_utc(UtcTime t, bool keep_zero_fraction = true);
// "2026-12-20T22:35:43[.123456]" (no offset); the fraction only when non-zero.
std::string iso_local(LocalTime t);
// Reads "YYYY-MM-DD[(T| )HH:MM[:SS[.f…]]]" with an optional "Z" or ±HH:MM
// offset (dropped). No match: nullopt.
std::optional<LocalTime> parse_iso_local(std::string_view text);
// The same text read as an instant: the offset applied, none (or "Z") is UTC.
std::optional<UtcTime> parse_iso_utc(std::string_view text);

// "DD/MM/YYYY".
std::string fmt_ddmmyyyy(std::chrono::year_month_day d);
// "YYYY-MM-DD".
std::string fmt_iso_date(std::chrono::year_month_day d);
// A date as a person in the UK types it: "DD/MM/YYYY" (day and month of one
// or two digits) or the ISO form "YYYY-MM-DD", white space trimmed; a day that
// does not exist (31/04/2025) or any other text is no date.
std::optional<std::chrono::year_month_day> parse_uk_or_iso_date(std::string_view text);
// An ISO 8601 date or date-time as a UK reader reads it: "DD/MM/YYYY", with
// " HH:MM" when the text carries a time of day (as written, no zone change).
// Nullopt when the text is no such date.
std::optional<std::string> uk_date_time_text(std::string_view iso);
std::chrono::year_month_day today_local();

// The same UTC time of day, `months` months back, the day clamped to the month.
std::string _months_ago_iso(int months, UtcTime now);
std::string _months_ago_iso(int months);

// "45s", "2m 05s", "2m"; negative counts as 0.
std::string _fmt_countdown(long long seconds);

}  // namespace tarnwick
