#include "data/processor.h"
#include "util/unicode.h"

namespace tarnwick {

std::string note_number_prefix(std::string_view company_name) {
  if (company_name.empty()) company_name = "WTN";
  std::u32string kept;
  for (char32_t c : to_u32(company_name)) {
    if (!is_letter_or_digit(c)) continue;
    kept.push_back(c);
    if (kept.size() == 3) break;
  }
  if (kept.empty()) return "WTN";
  // Upper-casing after taking three: "ß" may still widen to "SS".
  return unicode_upper(to_utf8(kept));
}

}  // namespace tarnwick
