/*
 * Fills the waste form's drop-downs and turns its entry into the values to save. A D/R code is
 * shown as part of a longer text by dr_choice_text and cut out again by dr_code_of_choice, so both
 * must use the same dash.
 */
#include "picklists/waste_choices.h"

#include "util/unicode.h"

namespace tarnwick {

namespace {
constexpr std::string_view kEnDash = "–";
constexpr size_t kDescriptionChars = 50;
}  // namespace

Choices choices_keeping(std::span<const std::string_view> fixed, const Record& stored) {
  Choices c;
  c.items.assign(fixed.begin(), fixed.end());
  // A missing value becomes empty text, which selects the empty choice where the fixed list has
  // one and is appended where it has not.
  const std::string value = is_present(stored) ? text_of(stored) : std::string();
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (c.items[i] == value) {
      c.start = int(i);
      return c;
    }
  }
  c.items.push_back(value);
  c.start = int(c.items.size() - 1);
  return c;
}

std::string dr_choice_text(const Record& dr_code) {
  const Record& desc = field(dr_code, "description");
  // The cut is made on UTF-32, so the limit counts code points and cannot split a UTF-8 sequence.
  std::u32string d = to_u32(desc.is_null() ? std::string() : text_of(desc));
  if (d.size() > kDescriptionChars) d.resize(kDescriptionChars);
  return field_text(dr_code, "code") + " " + std::string(kEnDash) + " " + to_utf8(d);
}

Choices dr_choices(const Record& dr_codes, const Record& stored_code) {
  Choices c;
  c.items.emplace_back();
  if (dr_codes.is_array()) {
    c.items.reserve(dr_codes.size() + 1);
    for (const Record& dr : dr_codes) c.items.push_back(dr_choice_text(dr));
  }
  const std::string stored = is_present(stored_code) ? text_of(stored_code) : std::string();
  // Every text starts with an empty one, so without this return a missing code would select the
  // first real choice.
  if (stored.empty()) return c;
  for (size_t i = 1; i < c.items.size(); ++i) {
    if (c.items[i].starts_with(stored)) {
      c.start = int(i);
      break;
    }
  }
  return c;
}

std::string dr_code_of_choice(std::string_view choice) {
  const size_t dash = choice.find(kEnDash);
  // "R13 – Storage" gives "R13"; searching from the front keeps a dash inside the description from
  // moving the cut.
  return trim_ws(dash == std::string_view::npos ? choice : choice.substr(0, dash));
}

WasteSave waste_to_save(const WasteEntry& e) {
  WasteSave s;
  s.waste_name = trim_ws(e.waste_name);
  if (s.waste_name.empty()) {
    s.error = "Waste name is required.";
    return s;
  }
  s.waste_description = trim_ws(e.waste_description);
  s.product_ewc = trim_ws(e.product_ewc);
  s.waste_type = e.waste_type;
  s.waste_contained = e.waste_contained;
  s.recovery_code = dr_code_of_choice(e.dr_choice);
  return s;
}

}  // namespace tarnwick
