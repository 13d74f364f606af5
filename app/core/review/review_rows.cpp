/*
 * Turns staged rows, held as JSON records, into what the review table shows and what its actions
 * take, keeping no state between calls. The category worked out from status and template_id drives
 * both the filter and the badge. The readiness tests share the same notion of a finished row, and
 * are plain functions so that they can be handed to the row selector and the counter. Missing keys
 * read as null through field, so an incomplete row gives dashes, zeros or a default category.
 */
#include "review/review_rows.h"

#include <fmt/format.h>

#include <cstdlib>

#include "util/text.h"
#include "util/time.h"
#include "util/unicode.h"

namespace tarnwick::review {

namespace {

constexpr const char* kDash = "—";

std::string text_or_dash(const Record& v) {
  std::string t = text_of(v);
  return t.empty() ? kDash : t;
}

bool status_done(const Record& row) {
  const Record& s = field(row, "status");
  return s == "imported" || s == "processed";
}

// A row with a null, missing or empty validation_status counts as ready, the same as "valid" or
// "warnings". A value that is neither null nor text does not.
bool validation_ready(const Record& row) {
  const Record& v = field(row, "validation_status");
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.empty() || s == "valid" || s == "warnings";
}

}  // namespace

std::string _ir_categorize(const Record& row) {
  if (status_done(row)) return "processed";
  // is_set rather than a null test: a template_id of "" or 0 also means that no template was
  // assigned.
  if (is_set(field(row, "template_id"))) return "matched";
  return "attention";
}

bool shown_by_filter(const Record& row, std::string_view filter) {
  return filter.empty() || _ir_categorize(row) == filter;
}

Badge status_badge(const Record& row) {
  const std::string cat = _ir_categorize(row);
  if (cat == "processed") return {"✓ Done", "GREEN"};
  if (field(row, "validation_status") != "valid") return {"✗ Invalid", "RED"};
  if (cat == "matched") return {"✓ Matched", "GREEN"};
  return {"⚠ No Match", "AMBER"};
}

// Counts in a vector and keeps each id's position in a map, so first-seen order survives. Ids A,
// B, A give counts (A, 2), (B, 1), and only (A, 2) is returned.
DuplicateTickets _ir_duplicate_tickets(const Record& rows) {
  DuplicateTickets counts;
  std::map<std::string, size_t> at;
  if (!rows.is_array()) return counts;
  for (const auto& r : rows) {
    std::string id = text_of(field(field(r, "mapped_data"), "ticket_id"));
    if (id.empty()) continue;
    // counts.size() is the position the new entry is about to take, so this must run before the
    // emplace_back below. The map copies id, which leaves it free to be moved afterwards.
    auto [it, fresh] = at.try_emplace(id, counts.size());
    if (fresh)
      counts.emplace_back(std::move(id), 1);
    else
      ++counts[it->second].second;
  }
  DuplicateTickets out;
  for (auto& c : counts)
    if (c.second > 1) out.push_back(std::move(c));
  return out;
}

std::set<std::string> duplicate_ids(const DuplicateTickets& dupes) {
  std::set<std::string> out;
  for (const auto& d : dupes) out.insert(d.first);
  return out;
}

std::string duplicate_label(const DuplicateTickets& dupes) {
  if (dupes.empty()) return {};
  std::string sample;
  for (size_t i = 0; i < dupes.size() && i < 4; ++i) {
    if (i) sample += ", ";
    sample += fmt::format("{} (×{})", dupes[i].first, dupes[i].second);
  }
  // Four ids are spelled out and the rest only counted: six duplicates end in " +2 more".
  std::string more = dupes.size() > 4 ? fmt::format(" +{} more", dupes.size() - 4) : "";
  return fmt::format("⚠ {} duplicate ticket ID(s): {}{}", dupes.size(), sample, more);
}

double weight_kg(const Record& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string t = trim_ws(v.get_ref<const std::string&>());
    // strtod would accept a leading number and ignore what follows it, so the whole text is
    // checked first.
    if (is_decimal_number(t)) return std::strtod(t.c_str(), nullptr);
  }
  return 0.0;
}

std::string tonnes_text(const Record& kg, int decimals) {
  return fmt::format("{:.{}f}", weight_kg(kg) / 1000.0, decimals);
}

RowCells row_cells(const Record& row, const std::map<std::string, std::string>& template_names) {
  const Record& m = field(row, "mapped_data");
  RowCells c;
  // A cut id ends in "…", so it is never taken for another, whole one.
  c.tx_ref = shorten(text_or_dash(field(m, "ticket_id")), 13);
  c.company = shorten(text_or_dash(field(m, "company_name")), 18);
  c.product = shorten(text_or_dash(field(m, "product_name")), 15);
  c.net = tonnes_text(field(m, "net_weight"));
  std::string date = text_of(field(m, "date_in"));
  if (date.empty()) {
    c.date_in = kDash;
  } else if (auto uk = uk_date_time_text(trim_ws_view(date))) {
    c.date_in = *uk;
  } else {
    // Not a date the program can read: the start of it as written.
    date = date.substr(0, date.find('T'));
    c.date_in = shorten(date, 10);
  }
  const Record& tid = field(row, "template_id");
  // Both an unset id and an id absent from the loaded templates end up at end(), which shows as a
  // dash.
  auto it = is_set(tid) ? template_names.find(text_of(tid)) : template_names.end();
  c.template_name = it == template_names.end() ? kDash : shorten(it->second, 18);
  c.file = shorten(text_or_dash(field(row, "source_filename")), 15);
  return c;
}

std::map<std::string, std::string> template_name_map(const Record& templates) {
  std::map<std::string, std::string> out;
  if (!templates.is_array()) return out;
  for (const auto& t : templates) out[text_of(field(t, "name"))] = text_of(field(t, "id"));
  return out;
}

std::map<std::string, std::string> template_id_map(const Record& templates) {
  std::map<std::string, std::string> out;
  if (!templates.is_array()) return out;
  for (const auto& t : templates) out[text_of(field(t, "id"))] = text_of(field(t, "name"));
  return out;
}

std::vector<std::string> template_names(const Record& templates) {
  std::vector<std::string> out;
  if (!templates.is_array()) return out;
  for (const auto& t : templates) out.push_back(text_of(field(t, "name")));
  return out;
}

bool is_unmatched(const Record& row) {
  return field(row, "status") != "processed" && !is_set(field(row, "template_id"));
}

bool is_ready_with_template(const Record& row) {
  // Together with is_ready_without_template this splits the unfinished, ready rows in two: no row
  // is in both. Rows marked "invalid" are in neither.
  return !status_done(row) && is_set(field(row, "template_id")) && validation_ready(row);
}

bool is_ready_without_template(const Record& row) {
  return !status_done(row) && !is_set(field(row, "template_id")) && validation_ready(row);
}

bool is_clearable_invalid(const Record& row) {
  return field(row, "validation_status") == "invalid" && !status_done(row);
}

// The chosen rows are copied, so later changes to the result do not reach `rows`. pred is a bare
// function pointer, so a lambda with captures cannot be passed.
Record rows_where(const Record& rows, bool (*pred)(const Record&)) {
  Record out = Record::array();
  if (!rows.is_array()) return out;
  for (const auto& r : rows)
    if (pred(r)) out.push_back(r);
  return out;
}

int count_where(const Record& rows, bool (*pred)(const Record&)) {
  int n = 0;
  if (!rows.is_array()) return n;
  for (const auto& r : rows)
    if (pred(r)) ++n;
  return n;
}

Record ids_of(const std::vector<Record>& rows) {
  Record out = Record::array();
  // A row without an id adds a null, so the list stays as long as `rows`.
  for (const auto& r : rows) out.push_back(field(r, "id"));
  return out;
}

}  // namespace tarnwick::review
