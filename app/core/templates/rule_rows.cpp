/*
 * Converts stored matching rules to and from the editor's cards, and supplies quick-fill values
 * and a one-line text for them. The index functions turn a stored key into a drop-down position,
 * and rule_from_card turns the positions back into keys. A key outside the lists travels as an
 * empty index and is restored from the stored rule, so that rule must be passed back in.
 */
#include "templates/rule_rows.h"

#include "templates/party_sources.h"
#include "templates/template_record.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

template <std::size_t N>
std::optional<int> index_in(const std::array<LabelledValue, N>& list, const Record& v, int when_missing) {
  // Missing and unknown differ: null takes the default position, while an unlisted text or a value
  // of another type gives no position.
  if (v.is_null()) return when_missing;
  if (!v.is_string()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i)
    if (list[i].first == v.get_ref<const std::string&>()) return static_cast<int>(i);
  return std::nullopt;
}

template <std::size_t N>
Record key_at(const std::array<LabelledValue, N>& list, std::optional<int> index, const Record& stored) {
  // The range test also sends a negative index, such as a toolkit's -1 for no selection, to the
  // stored value.
  if (index && *index >= 0 && *index < static_cast<int>(N)) return std::string(list[*index].first);
  return stored;
}

// A single non-empty text counts as one role, in line with customer_has_role, which accepts both
// forms.
int count_roles(const Record& customer) {
  const Record& roles = field(customer, "roles");
  if (roles.is_array()) return static_cast<int>(roles.size());
  return roles.is_string() && !roles.get_ref<const std::string&>().empty() ? 1 : 0;
}

void add_text(std::vector<std::string>& out, const Record& rec, std::string_view key) {
  std::string t = field_text(rec, key);
  if (!t.empty()) out.push_back(std::move(t));
}

}  // namespace

std::optional<int> rule_field_index(const Record& rule) {
  // A rule without a field shows position 0, and rule_from_card then stores that position's key,
  // so a default left untouched becomes explicit.
  return index_in(MATCHABLE_FIELDS, field(rule, "field"), 0);
}

std::optional<int> rule_operator_index(const Record& rule) {
  return index_in(MATCH_OPERATORS, field(rule, "operator"), 1);
}

Record rule_from_card(const Record& stored, std::optional<int> field_index, std::optional<int> operator_index,
                      std::string_view value) {
  Record r = Record::object();
  r["field"] = key_at(MATCHABLE_FIELDS, field_index, field(stored, "field"));
  r["operator"] = key_at(MATCH_OPERATORS, operator_index, field(stored, "operator"));
  r["value"] = trim_ws(value);
  return r;
}

std::vector<std::string> picklist_options(std::string_view field_key, const Record& customers,
                                          const Record& wastes) {
  std::vector<std::string> out;
  if (field_key == "company_name" || field_key == "haulier_name") {
    if (!customers.is_array()) return out;
    const bool haulier = field_key == "haulier_name";
    for (const Record& c : customers) {
      const bool carrier = customer_has_role(c, "Waste Carrier");
      // A customer that is both "Waste Carrier" and "Waste Producer" is offered for either field;
      // a carrier with that one role is left out of company_name. A customer without roles is
      // offered for company_name.
      const bool offered = haulier ? carrier : (!carrier || count_roles(c) > 1);
      if (offered) add_text(out, c, "business_name");
    }
  } else if (field_key == "product_name" || field_key == "product_code") {
    if (!wastes.is_array()) return out;
    const std::string_view key = field_key == "product_name" ? "waste_name" : "product_ewc";
    for (const Record& w : wastes) add_text(out, w, key);
  }
  return out;
}

std::string rule_text(const Record& rule) {
  std::string op = field_text(rule, "operator");
  // Only the operator is altered: field company_name, operator starts_with and value acme give
  // company_name starts with "acme", the field keeping its underscore.
  for (char& c : op)
    if (c == '_') c = ' ';
  return field_text(rule, "field") + " " + op + " \"" + field_text(rule, "value") + "\"";
}

}  // namespace tarnwick
