#pragma once
// What the pick-list tables show in their cells: "—" for a missing value, a
// vehicle's parties by name, a customer's roles in short.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records.h"

namespace tarnwick {

// The em dash shown for an absent, null or empty value.
inline constexpr std::string_view kNoValue = "—";
// A party that is the account's own company instead of a customer.
inline constexpr std::string_view kOwnCompanyChoice = "Own Company";

// The value's text, or "—" when it is absent, null or empty text.
std::string cell_text(const Record& value);

// Each role's second word when the name holds a space ("Waste Producer" gives
// "Producer"), else the whole name, joined by ", "; "—" for none.
std::string roles_text(const Record& roles);

// The three parties of a vehicle and the pair of fields each is stored in.
enum class VehicleRole { Producer, Carrier, Receiver };
struct RoleFields {
  std::string_view id;
  std::string_view own;
};
RoleFields role_fields(VehicleRole role);

// Customers' business names by id, for naming many vehicles' parties at once.
class CustomerNames {
 public:
  explicit CustomerNames(const Record& customers);
  // The first loaded customer's name for that id; none for an unknown id.
  std::optional<std::string> name_of(const Record& id) const;

 private:
  std::unordered_map<std::string, std::string> names_;
};

// "Own Company" when the own flag is set; else the customer's name for a set
// id, "—" when no loaded customer has it; else "—".
std::string party_name(const Record& id, const Record& is_own, const CustomerNames& names);
std::string vehicle_party_cell(const Record& vehicle, VehicleRole role, const CustomerNames& names);

}  // namespace tarnwick
