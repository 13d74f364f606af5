/*
 * Drives the edit form of a staged record from one table of fields. edit_fields sets the order,
 * labels and kinds, edit_text gives an entry's text, apply_edit turns typed texts back into a
 * record, and edit_error judges such a record. The required flag only adds the star, while
 * edit_error names its two keys itself.
 */
#include "review/staged_edit.h"

#include <cstdlib>

#include "review/review_rows.h"
#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick::review {

const std::vector<EditField>& edit_fields() {
  static const std::vector<EditField> fields = {
      {"Company Name", "company_name", true, "", false},
      {"Haulier Name", "haulier_name", false, "", false},
      {"Consignee Name", "consignee_name", false, "", false},
      {"Product / Waste Name", "product_name", false, "", false},
      {"Product Code", "product_code", false, "", false},
      {"Vehicle Reg", "vehicle_reg", false, "", false},
      {"Ticket ID", "ticket_id", false, "", false},
      {"Gross Weight (kg)", "gross_weight", false, "", true},
      {"Tare Weight (kg)", "tare_weight", false, "", true},
      {"Net Weight (kg)", "net_weight", true, "", true},
      {"Date In", "date_in", false, "YYYY-MM-DD", false},
      {"Date Out", "date_out", false, "YYYY-MM-DD", false},
      {"Comments", "comments", false, "", false},
  };
  return fields;
}

std::string edit_label(const EditField& f) { return std::string(f.label) + (f.required ? " *" : ""); }

std::string edit_text(const Record& value) {
  if (value.is_null()) return {};
  if (value.is_number_float()) return float_repr(value.get<double>());
  return text_of(value);
}

Record apply_edit(const Record& mapped, const std::map<std::string, std::string>& entries) {
  Record out = mapped.is_object() ? mapped : Record::object();
  for (const auto& f : edit_fields()) {
    auto it = entries.find(f.key);
    // A field missing from entries is treated as empty, so its stored value is overwritten with ""
    // or 0 rather than kept.
    const std::string text = trim_ws(it == entries.end() ? std::string() : it->second);
    if (f.weight) {
      std::string digits;
      for (char c : text)
        if (c != ',') digits += c;
      // "12,340.5" loses its comma and is stored as the number 12340.5.
      out[f.key] = is_decimal_number(digits) ? std::strtod(digits.c_str(), nullptr) : 0.0;
    } else {
      out[f.key] = text;
    }
  }
  return out;
}

std::optional<std::string> edit_error(const Record& mapped) {
  // Written as !(x > 0) so that NaN is refused along with zero and negative weights.
  if (text_of(field(mapped, "company_name")).empty() || !(weight_kg(field(mapped, "net_weight")) > 0))
    return std::string("Company Name and a positive Net Weight are required.");
  return std::nullopt;
}

}  // namespace tarnwick::review
