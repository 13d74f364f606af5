/*
 * Turns a preset key into a first and last day, both inclusive, by calendar arithmetic on `today`,
 * with weeks running from Monday to Sunday. An unknown key gives two empty bounds, which
 * MovementList::filter() treats as no limit.
 */
#include "movements/movements.h"

namespace tarnwick {

using namespace std::chrono;

std::pair<std::optional<year_month_day>, std::optional<year_month_day>> _preset_date_range(
    std::string_view preset, year_month_day today) {
  const sys_days t{today};
  if (preset == "today") return {today, today};
  if (preset == "yesterday") {
    year_month_day y{t - days{1}};
    return {y, y};
  }
  // Monday 0 … Sunday 6.
  const days since_monday{weekday{t}.iso_encoding() - 1};
  if (preset == "this_week")
    return {year_month_day{t - since_monday}, year_month_day{t - since_monday + days{6}}};
  if (preset == "last_week") {
    // On a Wednesday `since_monday` is 2, so last week starts 9 days back and ends 3 days back.
    sys_days first = t - since_monday - days{7};
    return {year_month_day{first}, year_month_day{first + days{6}}};
  }
  if (preset == "this_month") {
    return {today.year() / today.month() / 1, year_month_day{today.year() / today.month() / last}};
  }
  if (preset == "last_month") {
    // Stepping back from the first of the month settles length and year: 2024-03-15 gives
    // 2024-02-29, and January leads into the previous December.
    year_month_day end{sys_days{today.year() / today.month() / 1} - days{1}};
    return {end.year() / end.month() / 1, end};
  }
  return {std::nullopt, std::nullopt};
}

std::pair<std::optional<year_month_day>, std::optional<year_month_day>> _preset_date_range(
    std::string_view preset) {
  return _preset_date_range(preset, today_local());
}

}  // namespace tarnwick
