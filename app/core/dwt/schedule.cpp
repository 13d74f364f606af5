/*
 * Works out when the next automatic run is due and whether that moment has come. is_due asks
 * next_run_due_at, which uses the daily rule for the mode "daily" and the interval rule for
 * anything else. Comparisons are made in local wall time, and unusable settings fall back to
 * defaults instead of raising errors. Nothing is stored here, so the schedule moves on only when
 * last_dwt_run_at changes.
 */
#include "dwt/schedule.h"

#include <cmath>
#include <vector>

#include "movements/movements.h"
#include "util/unicode.h"

namespace tarnwick {

using namespace std::chrono;

namespace {

constexpr int kDefaultDailyMinutes = 2 * 60;

// A part of "H:M": ASCII digits only after trimming, within [0, max].
std::optional<int> time_part(std::string_view part, int max) {
  std::string t = trim_ws(part);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  for (char c : t) {
    if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > max) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  return static_cast<int>(v);
}

}  // namespace

int _daily_minutes(const Record& settings) {
  const std::string text = text_of(field(settings, "dwt_daily_time"));
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
    return kDefaultDailyMinutes;
  auto h = time_part(std::string_view(text).substr(0, colon), 23);
  auto m = time_part(std::string_view(text).substr(colon + 1), 59);
  // One bad half discards both: "25:10" gives 02:00, not 02:10. A valid "14:30" gives 14 * 60 + 30
  // = 870.
  if (!h || !m) return kDefaultDailyMinutes;
  return *h * 60 + *m;
}

double _interval_hours(const Record& settings) {
  double h = _safe_float(field(settings, "dwt_interval_hours"));
  // NaN must go before the lower limit is applied, since NaN < 0.1 is false and it would be
  // returned. A negative value passes here and is raised to 0.1, six minutes.
  if (!std::isfinite(h) || h == 0.0) h = 1.0;
  return h < 0.1 ? 0.1 : h;
}

std::optional<LocalTime> _parse_last_run_text(std::string_view text) {
  auto dt = _parse_iso_datetime(text);
  if (!dt) return std::nullopt;
  if (!dt->offset) return dt->wall;
  // The offset is local minus UTC, hence the subtraction: 14:30 at +02:00 is 12:30 UTC.
  const UtcTime utc{dt->wall.time_since_epoch() - duration_cast<microseconds>(*dt->offset)};
  return to_local(utc);
}

std::optional<LocalTime> _parse_last_run(const Record& settings) {
  const Record& v = field(settings, "last_dwt_run_at");
  if (!v.is_string()) return std::nullopt;
  return _parse_last_run_text(v.get_ref<const std::string&>());
}

std::string _fmt_last_run(LocalTime t) { return iso_local(t); }

LocalTime next_run_due_at(const Record& settings, LocalTime now) {
  const auto last = _parse_last_run(settings);
  const Record& mode = field(settings, "dwt_schedule_mode");
  if (mode.is_string() && mode.get_ref<const std::string&>() == "daily") {
    const local_days today = floor<days>(now);
    const LocalTime target = today + minutes{_daily_minutes(settings)};
    // Only a run at or after today's target uses up today. With a target of 02:00, a run at 01:00
    // leaves 02:00 due, while one at 02:05 moves it to tomorrow.
    if (last && floor<days>(*last) == today && *last >= target) return target + days{1};
    return target;
  }
  // Without a last run the due time equals `now`, which makes is_due true at once.
  if (!last) return now;
  // No upper bound on the interval, but the sum must stay representable: an
  // interval beyond the clock's range means "not in this era".
  const double step_us = _interval_hours(settings) * 3600.0 * 1e6;
  const double room_us = static_cast<double>(LocalTime::max().time_since_epoch().count()) -
                         static_cast<double>(last->time_since_epoch().count());
  // The margin covers the rounding of the difference to a double.
  if (step_us >= 9.0e18 || step_us >= room_us - 4096.0) return LocalTime::max();
  return *last + microseconds{std::llround(step_us)};
}

LocalTime next_run_due_at(const Record& settings) { return next_run_due_at(settings, now_local()); }

bool is_due(const Record& settings, LocalTime now) {
  if (!is_set(field(settings, "dwt_auto_submit_enabled"))) return false;
  return now >= next_run_due_at(settings, now);
}

bool is_due(const Record& settings) { return is_due(settings, now_local()); }

}  // namespace tarnwick
