#pragma once
// Query strings as PostgREST reads them: split on '&', each pair on its first '=',
// then percent-decoded with '+' as a space.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Invalid escapes ("%G1", a lone "%") are kept as they stand.
std::string percent_decode(std::string_view s, bool plus_as_space);
QueryParams parse_query_string(std::string_view query);
// The parts of a request target "/path?query".
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

// ASCII letters in lower case; other bytes unchanged.
std::string lower(std::string s);

bool is_valid_utf8(std::string_view s);
// True when the text can travel as a libpq parameter: valid UTF-8 and no NUL byte.
bool is_sql_text(std::string_view s);

}  // namespace devserver
