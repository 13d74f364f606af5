#pragma once
// Records travel exactly as the backend returns them: ordered JSON objects.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnwick {

using Record = nlohmann::ordered_json;

// Set: not absent, null, "", 0, false, [] or {}.
bool is_set(const Record& v);
// Filled: set, and not only white space (for text).
bool is_filled(const Record& v);
// The value under key, or a null for a missing key or a non-object.
const Record& field(const Record& rec, std::string_view key);
// Text of a value as the records show it: a string as is, null as "",
// numbers and booleans in their JSON form.
std::string text_of(const Record& v);
// field(rec, key) as text (see text_of).
std::string field_text(const Record& rec, std::string_view key);

}  // namespace tarnwick
