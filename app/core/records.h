#pragma once
// Records travel exactly as the backend returns them: ordered JSON objects.
#include <initializer_list>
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

// Present: not absent, null or an empty text. Looser than is_set: 0, false and
// empty lists count, for "this value, else that one" where only a missing value
// falls through.
inline bool is_present(const Record& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return true;
}
// Text of the first present value (see text_of), else the fallback.
inline std::string first_text(std::initializer_list<const Record*> values, std::string_view fallback) {
  for (const Record* v : values)
    if (is_present(*v)) return text_of(*v);
  return std::string(fallback);
}

}  // namespace tarnwick
