/*
 * Turns loaded movement records into what the list page shows: the rows that pass the filters, the
 * drop-down choices, the cell texts and the summary line. assign() prepares the search texts and
 * the sorted order once; filter() then walks that order and returns indices into the records,
 * which the summary adds up. Such indices hold only until the next assign(), which replaces the
 * records and both vectors derived from them.
 */
#include "movements/movement_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "util/time.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// "-0.000" for a tiny negative weight reads as zero.
std::string fixed(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  // The sign goes only when zeros and the point are all that follow: -0.0004 at three decimals
  // becomes "0.000", while "-0.001" keeps its minus.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::vector<std::string> choices(std::string_view all, const Record& picks, std::string_view key,
                                 const std::vector<MovementRecord>& records,
                                 std::string MovementRecord::*member) {
  // The set merges both sources, so a name in the pick list and in the records is offered once;
  // the `all` label is put in front afterwards, outside the sort.
  std::set<std::string> names;  // std::string orders UTF-8 by code point
  if (picks.is_array())
    for (const auto& p : picks) {
      const Record& v = field(p, key);
      if (is_present(v)) names.insert(text_of(v));
    }
  for (const auto& r : records)
    if (r.*member != kDash && !(r.*member).empty()) names.insert(r.*member);
  std::vector<std::string> out{std::string(all)};
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

}  // namespace

std::optional<year_month_day> parse_typed_date(std::string_view text) { return parse_uk_or_iso_date(text); }

DateRange _custom_range_dates(std::string_view from_text, std::string_view to_text) {
  return {parse_typed_date(from_text), parse_typed_date(to_text)};
}

void MovementList::assign(std::vector<MovementRecord> records) {
  records_ = std::move(records);
  haystacks_.clear();
  haystacks_.reserve(records_.size());
  for (const auto& r : records_)
    haystacks_.push_back(js_lower(r.ref + ' ' + r.producer + ' ' + r.waste + ' ' + r.ewc));
  order_.resize(records_.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // Indices are sorted rather than records, so records_[i] and haystacks_[i] keep describing the
  // same movement. Records equal in date and id stay in loaded order.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) { return newest_first(records_[a], records_[b]); });
}

std::vector<std::size_t> MovementList::filter(const MovementFilter& f, year_month_day today) const {
  const DateRange bounds = f.preset == kCustomPreset ? _custom_range_dates(f.from_text, f.to_text)
                                                     : _preset_date_range(f.preset, today);
  const auto& [first, last] = bounds;
  const bool any_customer = f.customer == kAllCustomers;
  const bool any_product = f.product == kAllProducts;
  const std::string needle = js_lower(trim_ws_view(f.search));
  std::vector<std::size_t> out;
  out.reserve(order_.size());
  for (std::size_t i : order_) {
    const MovementRecord& r = records_[i];
    // With either bound set, an undated record is dropped; with neither, it stays. Both bounds are
    // inclusive.
    if (first && (!r.date || *r.date < *first)) continue;
    if (last && (!r.date || *r.date > *last)) continue;
    if (!any_customer && r.producer != f.customer) continue;
    if (!any_product && r.waste != f.product) continue;
    // The needle was trimmed and lower-cased to match the haystacks, so white space alone filters
    // nothing. As the fields are joined by spaces, a match may run from one into the next.
    if (!needle.empty() && haystacks_[i].find(needle) == std::string::npos) continue;
    out.push_back(i);
  }
  return out;
}

bool movements_hit_limit(std::size_t wtns, std::size_t dockets, int limit) {
  // A negative limit counts as zero, which any sizes reach. With a limit of 1000, 1000 WTNs and 3
  // dockets give true, 999 and 999 give false: the two are not added up.
  const std::size_t lim = limit < 0 ? 0 : std::size_t(limit);
  return wtns >= lim || dockets >= lim;
}

std::vector<std::string> movement_customer_choices(const Record& customers,
                                                   const std::vector<MovementRecord>& records) {
  return choices(kAllCustomers, customers, "business_name", records, &MovementRecord::producer);
}

std::vector<std::string> movement_product_choices(const Record& wastes,
                                                  const std::vector<MovementRecord>& records) {
  return choices(kAllProducts, wastes, "waste_name", records, &MovementRecord::waste);
}

std::string kept_choice(const std::vector<std::string>& choices, const std::string& current) {
  // Lets a selection survive a rebuilt list; a name no longer offered falls back to the first
  // entry, and an empty list gives an empty string.
  if (std::find(choices.begin(), choices.end(), current) != choices.end()) return current;
  return choices.empty() ? std::string() : choices.front();
}

std::string tonnes_text(double kg) { return fixed(kg / 1000.0, 3); }

std::string first_chars(std::string_view text, std::size_t n) { return shorten(text, n, false); }

std::array<std::string, 8> movement_cells(const MovementRecord& m) {
  // The order must follow kMvCols. movements_csv also relies on it: it replaces cell 0 with an ISO
  // date and writes cell 5 as a plain number.
  return {m.date ? fmt_ddmmyyyy(*m.date) : std::string(kDash),
          m.ref,
          m.producer,
          m.waste,
          m.ewc,
          tonnes_text(m.net_kg),
          m.type_label,
          m.status};
}

std::string_view movement_type_colour(const MovementRecord& m) {
  return m.type_label.find("Hazardous") != std::string::npos ? "AMBER" : "TEXT";
}

std::string movements_summary(std::size_t shown, std::size_t loaded, double total_kg) {
  return fmt::format("{} of {} loaded movement(s)  \u00B7  {}t total", shown, loaded,
                     fixed(total_kg / 1000.0, 2));
}

std::string movements_summary(const MovementList& list, const std::vector<std::size_t>& shown) {
  double kg = 0.0;
  // Kilograms are summed before the one rounding to two decimals: three rows of 4 kg give 0.01t,
  // where rounding each row first would give 0.00t.
  for (std::size_t i : shown) kg += list.records()[i].net_kg;
  return movements_summary(shown.size(), list.size(), kg);
}

std::string with_loaded_at(std::string_view summary, std::optional<LocalTime> loaded) {
  if (!loaded) return std::string(summary);
  const auto day = std::chrono::floor<std::chrono::days>(*loaded);
  // Flooring drops the seconds instead of rounding, so 14:05:59 shows as 14:05.
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(*loaded - day)};
  return fmt::format("{}  \u00B7  loaded {:02d}:{:02d}", summary, hms.hours().count(), hms.minutes().count());
}

std::string_view movements_empty_text(std::size_t loaded) {
  return loaded ? "No movements match these filters." : "No waste movements found for your account yet.";
}

}  // namespace tarnwick
