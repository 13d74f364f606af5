#pragma once
// The local DWT schedule: when the next automatic submission is due, under the
// daily rule or the interval rule, read from a snapshot of the settings keys
// (`dwt_auto_submit_enabled`, `dwt_schedule_mode`, `dwt_interval_hours`,
// `dwt_daily_time`, `last_dwt_run_at`). Pure: the current time is a parameter.
#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

// The local time at which the next scheduled run is due; in the past (or equal to
// `now`) when a run is due already.
LocalTime next_run_due_at(const Record& settings, LocalTime now);
LocalTime next_run_due_at(const Record& settings);
// False while auto-submit is off; otherwise whether `now` has reached the due time.
bool is_due(const Record& settings, LocalTime now);
bool is_due(const Record& settings);

// `last_dwt_run_at` as a local time; none for an empty or unreadable text. A text
// with a UTC offset (never written by this program) is converted to local time.
std::optional<LocalTime> _parse_last_run(const Record& settings);
std::optional<LocalTime> _parse_last_run_text(std::string_view text);
// The text stored in `last_dwt_run_at`: "YYYY-MM-DDTHH:MM:SS.ffffff", local time,
// no zone; the fraction with its point left out when it is zero.
std::string _fmt_last_run(LocalTime t);

// The daily run's time of day from `dwt_daily_time` ("H:M", 24-hour; 02:00 when
// empty or invalid), as minutes after midnight.
int _daily_minutes(const Record& settings);
// `dwt_interval_hours` with its fallbacks: 1 for a missing, zero or unreadable
// value, at least 0.1.
double _interval_hours(const Record& settings);

}  // namespace tarnwick
