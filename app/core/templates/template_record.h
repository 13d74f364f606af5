#pragma once
// The import template record as the editor, the templates page and duplication
// see it. Rows are shared with the companion web application, so fields the
// editor does not own pass through untouched.
#include <array>
#include <string_view>
#include <utility>

#include "records.h"

namespace tarnwick {

// The 23 fields the editor works on and writes, with a new template's values.
// Built during static initialisation: read it from functions, not from other
// static initialisers (use new_template() there).
extern const Record INITIAL_TEMPLATE;

// A fresh deep copy of INITIAL_TEMPLATE.
Record new_template();
// A new matching rule: company_name / contains / "".
Record new_matching_rule();
// pre_sign_config of a new template: empty print name, no signature.
Record initial_pre_sign_config();

// The editor's record for a stored row: the start values, overwritten by every
// one of the 23 fields the row has (a stored null included), then a null
// matching_rules, transfer_defaults or pre_sign_config replaced by its start
// value. Other columns are ignored.
Record load_editor_template(const Record& stored);

// What duplicating inserts (before create adds the owner ids): every field but
// identity, bookkeeping and the joined records, the name with " (Copy)"
// appended, times_used 0 and last_used_at null.
Record duplicate_template_payload(const Record& tmpl);

// Option lists of the editor, in display order.
using LabelledValue = std::pair<std::string_view, std::string_view>;  // (value, label)

inline constexpr std::array<LabelledValue, 4> MATCHABLE_FIELDS{{
    {"company_name", "Company Name"},
    {"haulier_name", "Haulier Name"},
    {"product_name", "Product Name"},
    {"product_code", "Product Code"},
}};

inline constexpr std::array<LabelledValue, 4> MATCH_OPERATORS{{
    {"equals", "Equals (exact match)"},
    {"contains", "Contains"},
    {"starts_with", "Starts with"},
    {"ends_with", "Ends with"},
}};

// _ROLE_FILTER: (role, customer role offered for it)
inline constexpr std::array<LabelledValue, 3> kRoleFilter{{
    {"producer", "Waste Producer"},
    {"carrier", "Waste Carrier"},
    {"consignee", "Waste Receiver"},
}};

// _LICENSE_LABEL: (role, label of its licence field)
inline constexpr std::array<LabelledValue, 3> kLicenseLabel{{
    {"producer", "License/Permit No."},
    {"carrier", "Waste Carrier No."},
    {"consignee", "Permit/Exemption No."},
}};

// _PHYSICAL_FORMS; the leading empty value is "nothing chosen".
inline constexpr std::array<std::string_view, 7> kPhysicalForms{"",       "Solid", "Liquid", "Sludge",
                                                                "Powder", "Gas",   "Mixed"};

// _CONTAINER_TYPES
inline constexpr std::array<std::string_view, 17> kContainerTypes{"",    "BAG", "BAL", "BOX", "CAN", "CAR",
                                                                  "CAS", "CON", "DRU", "FIB", "IBC", "LOO",
                                                                  "PAL", "ROR", "SKI", "TAN", "WHE"};

// The label for a value of one of the labelled lists, or the value itself.
template <size_t N>
constexpr std::string_view label_of(const std::array<LabelledValue, N>& list, std::string_view value) {
  for (const auto& [v, label] : list)
    if (v == value) return label;
  return value;
}

}  // namespace tarnwick
