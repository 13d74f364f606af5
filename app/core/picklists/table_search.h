#pragma once
// The search entry above each pick-list table: a row is shown when the search
// text occurs in any of its shown cells, compared as the matching rules
// compare (white space trimmed, Unicode full lower case).
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The search text as rows are compared with it.
std::string search_needle(std::string_view typed);
// Whether a row with these cell texts is shown for a needle (every row for an
// empty one).
bool row_matches(const std::vector<std::string>& cells, std::string_view needle);

// "3 customers", "1 customer", or while searching "2 of 500 customers".
struct CountNouns {
  std::string_view one, many;
};
std::string shown_count_text(size_t shown, size_t total, bool searching, CountNouns nouns);

}  // namespace tarnwick
