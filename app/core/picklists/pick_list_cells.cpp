/*
 * Builds the cell texts of the pick-list tables. For a party, vehicle_party_cell gets the two
 * field names from role_fields, reads both values and passes them to party_name, which asks
 * CustomerNames for the name. One CustomerNames can serve a whole table, so the customer list is
 * walked once and not once per cell.
 */
#include "picklists/pick_list_cells.h"

namespace tarnwick {

namespace {
// Customer ids are texts (UUIDs); a number is keyed by its JSON form.
std::string id_key(const Record& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }
}  // namespace

// The test is is_present and not is_set, so 0 and false are shown as text and not as a dash.
std::string cell_text(const Record& value) {
  if (!is_present(value)) return std::string(kNoValue);
  return text_of(value);
}

std::string roles_text(const Record& roles) {
  if (!roles.is_array() || roles.empty()) return std::string(kNoValue);
  std::string out;
  for (const Record& role : roles) {
    const std::string name = text_of(role);
    // The second of the space-separated words; a one-word name stays whole.
    std::string part = name;
    // For "Waste Producer" the first word ends at 5, the second starts at 6 and runs to the end,
    // giving "Producer". A third word is dropped, and a name with only trailing spaces after its
    // first word stays as it is.
    size_t start = name.find_first_not_of(' ');
    size_t end = start == std::string::npos ? start : name.find(' ', start);
    if (end != std::string::npos) {
      start = name.find_first_not_of(' ', end);
      if (start != std::string::npos) {
        end = name.find(' ', start);
        part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      }
    }
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

RoleFields role_fields(VehicleRole role) {
  switch (role) {
    case VehicleRole::Producer:
      return {"customer_id", "customer_is_own"};
    case VehicleRole::Carrier:
      return {"haulier_id", "haulier_is_own"};
    case VehicleRole::Receiver:
      break;
  }
  // Receiver leaves the switch to return here, which also gives the function a result on every
  // path.
  return {"receiver_id", "receiver_is_own"};
}

CustomerNames::CustomerNames(const Record& customers) {
  if (!customers.is_array()) return;
  for (const Record& c : customers) {
    const Record& id = field(c, "id");
    if (!is_set(id)) continue;
    // try_emplace leaves an existing entry alone, so the first customer with an id keeps it.
    names_.try_emplace(id_key(id), field_text(c, "business_name"));
  }
}

std::optional<std::string> CustomerNames::name_of(const Record& id) const {
  if (!is_set(id)) return std::nullopt;
  auto it = names_.find(id_key(id));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

std::string party_name(const Record& id, const Record& is_own, const CustomerNames& names) {
  if (is_set(is_own)) return std::string(kOwnCompanyChoice);
  // A customer found with an empty name goes through cell_text and shows the dash.
  if (auto name = names.name_of(id)) return cell_text(*name);
  return std::string(kNoValue);
}

std::string vehicle_party_cell(const Record& vehicle, VehicleRole role, const CustomerNames& names) {
  const RoleFields f = role_fields(role);
  return party_name(field(vehicle, f.id), field(vehicle, f.own), names);
}

}  // namespace tarnwick
