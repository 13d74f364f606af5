/*
 * Turns customers into drop-down texts and a chosen text back into what a vehicle stores. The
 * choice travels as plain text, so resolve_party_choice has to find the customer again by its
 * exact name.
 */
#include "picklists/party_choices.h"

#include "util/unicode.h"

namespace tarnwick {

std::vector<std::string> party_choices(const Record& customers) {
  std::vector<std::string> out{std::string(kNoneChoice), std::string(kOwnCompanyChoice)};
  if (customers.is_array()) {
    out.reserve(customers.size() + 2);
    for (const Record& c : customers) out.push_back(field_text(c, "business_name"));
  }
  return out;
}

std::string party_start_choice(const Record& id, const Record& is_own, const Record& customers) {
  // The own flag is tested first and wins over a customer id stored beside it.
  if (is_set(is_own)) return std::string(kOwnCompanyChoice);
  if (auto name = CustomerNames(customers).name_of(id)) return *name;
  return std::string(kNoneChoice);
}

PartyPick resolve_party_choice(std::string_view choice, const Record& customers) {
  if (choice == kNoneChoice) return {};
  if (choice == kOwnCompanyChoice) return {nullptr, true};
  if (customers.is_array()) {
    for (const Record& c : customers) {
      const Record& name = field(c, "business_name");
      // The type test must come first, since get_ref throws on a name that is not a string.
      if (name.is_string() && name.get_ref<const std::string&>() == choice) return {field(c, "id"), false};
    }
  }
  return {};
}

std::string registration_to_save(std::string_view typed) {
  // " ab12 cde " becomes "AB12 CDE"; inner spaces stay.
  std::string reg = unicode_upper(trim_ws(typed));
  return reg.empty() ? std::string("No Reg") : reg;
}

VehicleSave vehicle_to_save(std::string_view typed_reg, std::string_view producer, std::string_view carrier,
                            std::string_view receiver, const Record& customers) {
  // Values fill VehicleSave by position, so reordering its three parties would swap them without a
  // compile error.
  return {registration_to_save(typed_reg), resolve_party_choice(producer, customers),
          resolve_party_choice(carrier, customers), resolve_party_choice(receiver, customers)};
}

}  // namespace tarnwick
