/*
 * Keeps the loaded EWC codes in five parallel vectors, filled once by the constructor. search
 * returns positions in them, which code(), description() and entryText() take without a bounds
 * check.
 */
#include "picklists/ewc_search.h"

#include "util/unicode.h"

namespace tarnwick {

namespace {
std::string text_or_empty(const Record& rec, std::string_view key) {
  const Record& v = field(rec, key);
  return v.is_null() ? std::string() : text_of(v);
}
}  // namespace

std::string ewc_entry_text(const Record& ewc_code) {
  return text_or_empty(ewc_code, "code") + "   " + text_or_empty(ewc_code, "description");
}

EwcIndex::EwcIndex(const Record& ewc_codes) {
  // Anything but an array leaves the index empty, and emptyText() then gives the line for no
  // loaded codes.
  if (!ewc_codes.is_array()) return;
  const size_t n = ewc_codes.size();
  codes_.reserve(n);
  descriptions_.reserve(n);
  entries_.reserve(n);
  lower_codes_.reserve(n);
  lower_descriptions_.reserve(n);
  // Lower-cased once here, so a keystroke only compares.
  for (const Record& c : ewc_codes) {
    // Each pass adds one item to every vector, which keeps position i on the same code in all
    // five.
    codes_.push_back(text_or_empty(c, "code"));
    descriptions_.push_back(text_or_empty(c, "description"));
    entries_.push_back(codes_.back() + "   " + descriptions_.back());
    lower_codes_.push_back(js_lower(codes_.back()));
    lower_descriptions_.push_back(js_lower(descriptions_.back()));
  }
}

std::vector<size_t> EwcIndex::search(std::string_view typed) const {
  const std::string needle = js_lower(trim_ws(typed));
  std::vector<size_t> out;
  out.reserve(codes_.size());
  for (size_t i = 0; i < codes_.size(); ++i) {
    // Code and description are tested separately, so a search text that runs from one into the
    // other finds nothing.
    if (needle.empty() || lower_codes_[i].find(needle) != std::string::npos ||
        lower_descriptions_[i].find(needle) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

}  // namespace tarnwick
