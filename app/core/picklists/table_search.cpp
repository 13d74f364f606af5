/*
 * Decides which rows a search keeps and words their count; row_matches lower-cases only the cells,
 * so its needle must come from search_needle.
 */
#include "picklists/table_search.h"

#include "util/unicode.h"

namespace tarnwick {

std::string search_needle(std::string_view typed) { return trim_ws(js_lower(typed)); }

bool row_matches(const std::vector<std::string>& cells, std::string_view needle) {
  if (needle.empty()) return true;
  for (const std::string& cell : cells)
    if (js_lower(cell).find(needle) != std::string::npos) return true;
  return false;
}

std::string shown_count_text(size_t shown, size_t total, bool searching, CountNouns nouns) {
  // While searching the noun follows the total: "1 of 500 customers".
  const size_t n = searching ? total : shown;
  const std::string noun(n == 1 ? nouns.one : nouns.many);
  if (!searching) return std::to_string(shown) + " " + noun;
  return std::to_string(shown) + " of " + std::to_string(total) + " " + noun;
}

}  // namespace tarnwick
