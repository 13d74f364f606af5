/*
 * Carries a customer from its stored record into the form's fields, and from the typed fields to
 * the values a save writes. Roles travel between the two as ticks whose positions are those of
 * kCustomerRoles, so reordering that array also means changing kBrokerRole. A caller must look at
 * the error of customer_to_save before using its values.
 */
#include "picklists/customer_entry.h"

#include "util/unicode.h"

namespace tarnwick {

std::array<bool, 4> ticked_roles(const Record& roles) {
  std::array<bool, 4> out{};
  if (!roles.is_array()) return out;
  for (const Record& r : roles) {
    // get_ref throws on a value that is not a string, so other items are passed over first.
    if (!r.is_string()) continue;
    // A repeated name sets the same tick again, and a name outside the fixed list sets none.
    for (size_t i = 0; i < kCustomerRoles.size(); ++i)
      if (r.get_ref<const std::string&>() == kCustomerRoles[i]) out[i] = true;
  }
  return out;
}

CustomerEntry customer_entry_from(const Record& c) {
  CustomerEntry e;
  e.business_name = field_text(c, "business_name");
  e.address = field_text(c, "address");
  e.postcode = field_text(c, "postcode");
  e.default_email = field_text(c, "default_email");
  e.cc_email = field_text(c, "cc_email");
  e.waste_license_no = field_text(c, "waste_license_no");
  e.sic_code = field_text(c, "sic_code");
  e.waste_carrier_no = field_text(c, "waste_carrier_no");
  e.broker_reg_no = field_text(c, "broker_reg_no");
  e.roles = ticked_roles(field(c, "roles"));
  return e;
}

CustomerSave customer_to_save(const CustomerEntry& typed) {
  CustomerSave s;
  CustomerEntry& v = s.values;
  v.business_name = trim_ws(typed.business_name);
  // The name is tested after trimming, so blanks alone count as empty, and the early return leaves
  // the other values and the roles empty.
  if (v.business_name.empty()) {
    s.error = "Business name is required.";
    return s;
  }
  v.address = trim_ws(typed.address);
  v.postcode = trim_ws(typed.postcode);
  v.default_email = trim_ws(typed.default_email);
  v.cc_email = trim_ws(typed.cc_email);
  v.waste_license_no = trim_ws(typed.waste_license_no);
  v.sic_code = trim_ws(typed.sic_code);
  v.waste_carrier_no = trim_ws(typed.waste_carrier_no);
  // Unticking "Broker" clears a stored number.
  v.broker_reg_no = typed.roles[kBrokerRole] ? trim_ws(typed.broker_reg_no) : std::string();
  v.roles = typed.roles;
  for (size_t i = 0; i < kCustomerRoles.size(); ++i)
    if (typed.roles[i]) s.roles.push_back(std::string(kCustomerRoles[i]));
  return s;
}

}  // namespace tarnwick
