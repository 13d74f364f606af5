#pragma once
// The vehicle form's three party drop-downs: what they offer, where they start
// and what a choice stores; and the registration as it is saved.
#include <string>
#include <string_view>
#include <vector>

#include "picklists/pick_list_cells.h"
#include "records.h"

namespace tarnwick {

inline constexpr std::string_view kNoneChoice = "(None)";

// "(None)", "Own Company", then every loaded customer's business name in the
// loaded order (a name that occurs twice is offered twice).
std::vector<std::string> party_choices(const Record& customers);

// "Own Company" when the own flag is set; else the name of the loaded customer
// with that id, "(None)" when none has it; else "(None)".
std::string party_start_choice(const Record& id, const Record& is_own, const Record& customers);

// What a choice stores: (null, false) for "(None)", (null, true) for "Own
// Company", the id of the first customer of exactly that name and false
// otherwise. The special choices come first, so a customer named "(None)" or
// "Own Company" resolves to them; a name no customer has gives (null, false).
struct PartyPick {
  Record id;  // null or a customer id
  bool own = false;
  bool operator==(const PartyPick&) const = default;
};
PartyPick resolve_party_choice(std::string_view choice, const Record& customers);

// The typed registration trimmed and upper-cased; an empty one is "No Reg".
std::string registration_to_save(std::string_view typed);

// What the vehicle form writes, from its entry and its three choices.
struct VehicleSave {
  std::string vehicle_reg;
  PartyPick producer, carrier, receiver;
};
VehicleSave vehicle_to_save(std::string_view typed_reg, std::string_view producer, std::string_view carrier,
                            std::string_view receiver, const Record& customers);

}  // namespace tarnwick
