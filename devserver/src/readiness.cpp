/*
 * Tests a waste movement record for the fields it needs and returns one message per failed check,
 * in a fixed order. Fields are read through get, which yields null for whatever is absent, so a
 * missing section needs no special case. The value helpers then decide whether a field counts as
 * present or as a usable number.
 */
#include "readiness.h"

#include <cctype>
#include <cstdlib>

#include "util/unicode.h"

namespace devserver {
namespace {

// Returns a reference, either into obj or to a shared null, so calls can be nested and obj must
// outlive the result.
const nlohmann::json& get(const nlohmann::json& obj, const char* key) {
  static const nlohmann::json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// False, 0, an empty string and an empty array or object count as unset. The text "0" and a string
// of spaces count as set.
bool is_set(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// May return an unset b, so the result still has to be tested. A string of spaces counts as set
// and wins over b.
const nlohmann::json& first_set(const nlohmann::json& a, const nlohmann::json& b) {
  return is_set(a) ? a : b;
}

}  // namespace

// The client's own rule (Unicode white space, U+00A0 included), so the function
// and the DWT page never disagree about a field.
bool is_filled(const nlohmann::json& v) {
  if (!is_set(v)) return false;
  if (!v.is_string()) return true;
  return !tarnwick::trim_ws(v.get_ref<const std::string&>()).empty();
}

double safe_float(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0.0;
  const std::string& s = v.get_ref<const std::string&>();
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  if (a == b) return 0.0;
  const std::string t = s.substr(a, b - a);
  // Keeps out forms that strtod would accept, such as "inf", "nan" and "0x1A".
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
          c == 'E'))
      return 0.0;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // The whole text must be consumed: "12-3" passes the character test, but strtod stops at the
  // second sign, so the result is 0.
  return (end && *end == '\0') ? d : 0.0;
}

std::vector<std::string> readiness_errors(const nlohmann::json& raw, bool is_wtn) {
  // For a docket both sections are this empty object, so their lookups give null and the fields at
  // the top level decide.
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& waste = is_wtn ? get(raw, "waste_details") : empty;
  const nlohmann::json& td = is_wtn ? get(raw, "transfer_details") : empty;
  const nlohmann::json& carrier = get(raw, "carrier_details");
  const nlohmann::json& consignee = get(raw, "consignee_details");

  std::vector<std::string> errors;
  if (!is_set(get(carrier, "name")) && !is_set(get(raw, "haulier_name")))
    errors.push_back("Carrier name is missing");
  if (!is_set(get(carrier, "vehicle_reg")) && !is_set(get(td, "vehicle_reg")) &&
      !is_set(get(raw, "vehicle_reg")))
    errors.push_back("Vehicle registration is missing");
  if (!is_filled(first_set(get(consignee, "license_no"), get(consignee, "waste_license_no"))))
    errors.push_back("Receiver permit/authorisation number is missing");
  if (!is_set(get(consignee, "contact_email")) && !is_set(get(consignee, "email")))
    errors.push_back("Receiver email address is missing");
  if (!is_filled(get(consignee, "address"))) errors.push_back("Receiver address is missing");
  if (!is_filled(get(consignee, "postcode"))) errors.push_back("Receiver postcode is missing");
  if (!is_filled(first_set(get(waste, "waste_ewc"), get(raw, "ewc_code"))))
    errors.push_back("EWC code is missing");
  if (!is_set(get(waste, "waste_name")) && !is_set(get(waste, "waste_description")) &&
      !is_set(get(raw, "waste_description")) && !is_set(get(raw, "product_name")))
    errors.push_back("Waste description is missing");
  const double net = is_wtn ? safe_float(get(td, "net_weight")) : safe_float(get(raw, "net_weight_kg"));
  // Negative weights fail too, and so does text such as "12 kg", which safe_float reads as 0.
  if (!(net > 0)) errors.push_back("Weight is missing or zero");
  return errors;
}

}  // namespace devserver
