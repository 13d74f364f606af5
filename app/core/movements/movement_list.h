#pragma once
// The Waste Movements list: the filters over the loaded movement records, the
// drop-down choices, the table's cells and the summary line. Pure; today's date
// is a parameter.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "movements/movements.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

inline constexpr std::string_view kAllCustomers = "All Customers";
inline constexpr std::string_view kAllProducts = "All Products";
inline constexpr std::string_view kCustomPreset = "custom";
// The step by which "Load More" raises the limit of each query.
inline constexpr int kMovementsLimitStep = 1000;

using DateRange = std::pair<std::optional<year_month_day>, std::optional<year_month_day>>;

// A typed date: trimmed, DD/MM/YYYY or YYYY-MM-DD; anything else is no date.
std::optional<year_month_day> parse_typed_date(std::string_view text);
// The typed range; each side without a bound when its text is empty or no date.
DateRange _custom_range_dates(std::string_view from_text, std::string_view to_text);

struct MovementFilter {
  std::string preset = "today";  // a preset key, or "custom" for the typed range
  std::string from_text, to_text;
  std::string customer = std::string(kAllCustomers);
  std::string product = std::string(kAllProducts);
  std::string search;
};

// Newest first, dated records before undated ones; equal dates by id, descending.
template <class R>
bool newest_first(const R& a, const R& b) {
  if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
  if (a.date && *a.date != *b.date) return *a.date > *b.date;
  return a.id > b.id;
}

// The loaded records with their search text lower-cased once, so a keystroke
// only scans.
class MovementList {
 public:
  void assign(std::vector<MovementRecord> records);
  const std::vector<MovementRecord>& records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  // Every index, newest first; filter() keeps this order.
  const std::vector<std::size_t>& newest_first_order() const { return order_; }
  // Indices of the records the filter keeps, newest first.
  std::vector<std::size_t> filter(const MovementFilter& f, year_month_day today) const;

 private:
  std::vector<MovementRecord> records_;
  std::vector<std::string> haystacks_;  // ref, producer, waste, ewc joined by spaces, lower-cased
  std::vector<std::size_t> order_;      // every index, newest first
};

// The limit was filled by either query, so older rows may exist.
bool movements_hit_limit(std::size_t wtns, std::size_t dockets, int limit);

// "All Customers" and then, ascending by character code, the non-empty
// business names of the pick list with every producer that is not "—".
std::vector<std::string> movement_customer_choices(const Record& customers,
                                                   const std::vector<MovementRecord>& records);
// "All Products" and the pick list's waste names with every waste that is not "—".
std::vector<std::string> movement_product_choices(const Record& wastes,
                                                  const std::vector<MovementRecord>& records);
// `current` when it is among the choices, else the first choice.
std::string kept_choice(const std::vector<std::string>& choices, const std::string& current);

// _MV_COLS
struct ColumnDef {
  std::string_view header;
  int width;
};
inline constexpr std::array<ColumnDef, 8> kMvCols{{
    {"Date", 82},
    {"Reference", 130},
    {"Producer", 160},
    {"Waste", 140},
    {"EWC Code", 84},
    {"Net (t)", 64},
    {"Type", 120},
    {"Status", 90},
}};
inline constexpr std::size_t kMvCellChars = 24;

// Kilograms as tonnes with exactly three decimals ("12.500").
std::string tonnes_text(double kg);
// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);
// The eight cells of a row in column order, in full (the table cuts them).
std::array<std::string, 8> movement_cells(const MovementRecord& m);
// AMBER for a hazardous type, else TEXT.
std::string_view movement_type_colour(const MovementRecord& m);

// "12 of 340 loaded movement(s)  ·  45.67t total".
std::string movements_summary(std::size_t shown, std::size_t loaded, double total_kg);
std::string movements_summary(const MovementList& list, const std::vector<std::size_t>& shown);
// A page's summary line with the local time its records were loaded after it:
// "12 of 340 loaded movement(s)  ·  45.67t total  ·  loaded 14:05". Without a
// time (nothing loaded yet) the summary as it is.
std::string with_loaded_at(std::string_view summary, std::optional<LocalTime> loaded);
// The body's line when nothing is shown.
std::string_view movements_empty_text(std::size_t loaded);
inline constexpr std::string_view kMovementsNotLoaded = "Click \u21BA Refresh to load waste movements.";
inline constexpr std::string_view kMovementsLoadError = "Error loading movements: ";

}  // namespace tarnwick
