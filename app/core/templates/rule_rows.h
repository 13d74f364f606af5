#pragma once
// The matching rules as the editor's rule cards and the summaries show them:
// the drop-down positions of a stored rule, the rule a card gives back, the
// quick-fill values per field and the one-line text of a rule.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace tarnwick {

// Positions in MATCHABLE_FIELDS / MATCH_OPERATORS for a stored rule: a rule
// without a field shows "Company Name", without an operator "Contains"; a
// value outside the lists has no position (a blank choice).
std::optional<int> rule_field_index(const Record& rule);
std::optional<int> rule_operator_index(const Record& rule);

// The rule a card gives back: the keys at the chosen positions and the value
// trimmed. A blank choice keeps what the stored rule had there, so a rule
// written elsewhere with another field or operator survives a visit.
Record rule_from_card(const Record& stored, std::optional<int> field_index, std::optional<int> operator_index,
                      std::string_view value);

// _picklist_options: quick-fill values for a rule field, in pick-list order,
// duplicates kept (empty names are not offered).
//   company_name: customers whose roles are not "Waste Carrier" alone
//   haulier_name: customers whose roles include "Waste Carrier"
//   product_name: every waste's waste_name
//   product_code: every non-empty product_ewc
std::vector<std::string> picklist_options(std::string_view field, const Record& customers,
                                          const Record& wastes);

// field, a blank, the operator with "_" as blanks, a blank, the value quoted:
// company_name starts with "acme".
std::string rule_text(const Record& rule);

}  // namespace tarnwick
