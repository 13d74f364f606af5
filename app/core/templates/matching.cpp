/*
 * Picks the import template for a staged row by testing its rules in priority order. Both the
 * row's value and the rule's value pass through match_text, so the four operators compare plain
 * normalised bytes. A template's rules are joined by AND, and the search stops at the first
 * template that holds.
 */
#include "templates/matching.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <vector>

#include "util/unicode.h"

namespace tarnwick {

namespace {

// Text form of a non-text value. Whole numbers print without a fraction, as
// the web application's String() does, so a rule "12340" meets 12340.0.
std::string value_text(const Record& v) {
  if (!is_set(v)) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Below 1e21 a whole double prints in full, so 12340.0 gives "12340" while 12.5 goes on to the
    // general format; JavaScript changes to exponent form at that same limit.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
    return fmt::format("{}", d);
  }
  return text_of(v);
}

double priority_of(const Record& tmpl) {
  const Record& p = field(tmpl, "priority");
  if (!p.is_number()) return 0.0;
  double d = p.get<double>();
  return std::isfinite(d) ? d : 0.0;  // a NaN would break the sort's ordering
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The length test must come first: the sizes are unsigned, so the subtraction would wrap when
  // the suffix is longer than the text.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string match_text(const Record& value) { return trim_ws(js_lower(value_text(value))); }

bool _rule_matches(const Record& rule, const Record& mapped_data) {
  const Record& key = field(rule, "field");
  static const Record kAbsent;
  const Record& staged = key.is_string() ? field(mapped_data, key.get_ref<const std::string&>()) : kAbsent;
  std::string have = match_text(staged);
  std::string want = match_text(field(rule, "value"));
  // An empty want is found in any text, so without this test a rule with a blank value would hold
  // for every row under "contains", "starts_with" and "ends_with".
  if (have.empty() || want.empty()) return false;
  const Record& op = field(rule, "operator");
  if (!op.is_string()) return false;
  const std::string& o = op.get_ref<const std::string&>();
  // Byte comparison of valid UTF-8 is code point comparison.
  if (o == "equals") return have == want;
  if (o == "contains") return have.find(want) != std::string::npos;
  if (o == "starts_with") return starts_with(have, want);
  if (o == "ends_with") return ends_with(have, want);
  return false;
}

bool template_matches(const Record& tmpl, const Record& mapped_data) {
  const Record& rules = field(tmpl, "matching_rules");
  // all_of is true for an empty range, so a template without rules would otherwise match every
  // row.
  if (!rules.is_array() || rules.empty()) return false;
  return std::all_of(rules.begin(), rules.end(),
                     [&](const Record& r) { return _rule_matches(r, mapped_data); });
}

std::pair<Record, Record> find_matching_template(const Record& templates, const Record& mapped_data) {
  if (!templates.is_array()) return {nullptr, nullptr};
  std::vector<size_t> order(templates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<double> prio(templates.size());
  for (size_t i = 0; i < templates.size(); ++i) prio[i] = priority_of(templates[i]);
  // Sorting positions leaves the templates uncopied, and the stable sort keeps list order among
  // equals: priorities 5, null, 10, 5 are tried as positions 2, 0, 3, 1.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return prio[a] > prio[b]; });
  for (size_t i : order) {
    const Record& t = templates[i];
    if (template_matches(t, mapped_data)) return {field(t, "id"), field(t, "name")};
  }
  return {nullptr, nullptr};
}

}  // namespace tarnwick
