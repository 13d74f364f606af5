#pragma once
// Which import template applies to a staged row. The companion web application
// matches the same rows, so case, trimming, emptiness and tie-breaks are exact.
#include <string>
#include <utility>

#include "records.h"

namespace tarnwick {

// A staged or rule value as matching compares it: Unicode full lower case,
// white space trimmed from both ends; absent, null, "", 0 and false give "".
std::string match_text(const Record& value);

// Whether one rule (field, operator, value) holds for a row's mapped_data.
// Either side empty, or an operator outside the four: does not hold.
bool _rule_matches(const Record& rule, const Record& mapped_data);

// Whether a template is matched by mapped_data: it has rules and all hold.
bool template_matches(const Record& tmpl, const Record& mapped_data);

// (id, name) of the first template, by priority highest first (equal
// priorities keep their list order; null counts as 0), whose rules all hold;
// (null, null) when none does. Templates without rules are never chosen.
std::pair<Record, Record> find_matching_template(const Record& templates, const Record& mapped_data);

}  // namespace tarnwick
