#pragma once
// The "Edit Staged Record" form's rules: its thirteen fields, how a stored
// value is shown in an entry, and how the entries become mapped_data again.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace tarnwick::review {

struct EditField {
  const char* label;
  const char* key;
  bool required;
  const char* placeholder;
  bool weight;
};
const std::vector<EditField>& edit_fields();
// " *" after a required field's label.
std::string edit_label(const EditField& f);

// An entry's starting text: empty for absent or null, numbers in their plain
// decimal text (12340.0), text as stored.
std::string edit_text(const Record& value);

// A copy of `mapped` (keys the form does not show stay) with the thirteen keys
// replaced from `entries` (key → typed text): texts trimmed, weights read with
// every comma removed (empty or not a number gives 0).
Record apply_edit(const Record& mapped, const std::map<std::string, std::string>& entries);
// "Company Name and a positive Net Weight are required." when the saved data lacks them.
std::optional<std::string> edit_error(const Record& mapped);

}  // namespace tarnwick::review
