#pragma once
// Movement records: WTNs and dockets flattened into one shape for the Waste
// Movements list, the named date ranges it filters by, and the tolerant date and
// number readers that several pages share.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

using std::chrono::year_month_day;

// Placeholder for a missing text value: the em dash alone.
inline constexpr std::string_view kDash = "\u2014";

struct MovementRecord {
  std::string id;
  std::string ref;
  std::string producer;
  std::string waste;
  std::string ewc;
  double net_kg = 0.0;
  std::string status;
  std::string type_label;  // "WTN", "Hazardous WTN", "Docket", "Season Ticket Docket"
  std::optional<year_month_day> date;

  bool operator==(const MovementRecord&) const = default;
};

MovementRecord _normalize_wtn(const Record& w);
MovementRecord _normalize_docket(const Record& d);

// Calendar date of an ISO 8601 text as written (no zone conversion); null for an
// empty value or a text that does not parse.
std::optional<year_month_day> _parse_iso_date(const Record& raw);

// A number, a boolean (1 or 0) or a decimal text; everything else, and texts that
// are not wholly a finite number (nan and inf included), give 0. Never throws.
double _safe_float(const Record& v);

// Upper-cases every letter that starts the text or follows a non-letter and
// lower-cases every other letter ("in_progress" -> "In_Progress").
std::string _title_case(std::string_view text);

// An ISO 8601 date-time "YYYY-MM-DDTHH:MM[:SS[.f…]]" with an optional offset
// ("Z", "±HH", "±HHMM" or "±HH:MM"), matching the whole text. `wall` is the time
// as written; `offset` is set only when the text carries one.
struct IsoDateTime {
  LocalTime wall;
  std::optional<std::chrono::minutes> offset;
};
std::optional<IsoDateTime> _parse_iso_datetime(std::string_view text);

// _MOVEMENT_DATE_PRESETS: date presets in the order the page lists them: (key, label).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kMovementDatePresets{{
    {"today", "Today"},
    {"yesterday", "Yesterday"},
    {"this_week", "This Week"},
    {"last_week", "Last Week"},
    {"this_month", "This Month"},
    {"last_month", "Last Month"},
    {"all", "All Dates"},
}};

// (first day, last day), both included; (null, null) for "all" and any key that
// is not a preset ("custom" included). Weeks run Monday to Sunday.
std::pair<std::optional<year_month_day>, std::optional<year_month_day>> _preset_date_range(
    std::string_view preset, year_month_day today);
// The same with today's local date.
std::pair<std::optional<year_month_day>, std::optional<year_month_day>> _preset_date_range(
    std::string_view preset);

}  // namespace tarnwick
