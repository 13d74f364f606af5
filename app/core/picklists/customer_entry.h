#pragma once
// The customer form's rules: which role boxes start ticked and what a save
// writes.
#include <array>
#include <string>
#include <string_view>

#include "records.h"

namespace tarnwick {

// _CUSTOMER_ROLES, in the order the form offers them.
inline constexpr std::array<std::string_view, 4> kCustomerRoles = {"Waste Producer", "Waste Carrier",
                                                                   "Waste Receiver", "Broker"};
inline constexpr size_t kBrokerRole = 3;

// A box starts ticked when the stored list holds exactly that name.
std::array<bool, 4> ticked_roles(const Record& roles);

// The form's fields as typed, in the order the data layer takes them.
struct CustomerEntry {
  std::string business_name, address, postcode, default_email, cc_email, waste_license_no, sic_code,
      waste_carrier_no, broker_reg_no;
  std::array<bool, 4> roles{};  // ticked, in kCustomerRoles order
};

// A form filled from a stored customer (absent and null fields are empty).
CustomerEntry customer_entry_from(const Record& customer);

// What a save writes: every text trimmed, the broker number only while
// "Broker" is ticked, the ticked roles in the fixed order. `error` is set
// (and nothing is to be written) when the business name is empty.
struct CustomerSave {
  std::string error;
  CustomerEntry values;
  Record roles = Record::array();
};
CustomerSave customer_to_save(const CustomerEntry& typed);

}  // namespace tarnwick
