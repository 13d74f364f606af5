#pragma once
// The waste form's drop-downs (waste type, container, D/R code) and what a save
// writes.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace tarnwick {

// _WASTE_TYPES, the empty choice first.
inline constexpr std::array<std::string_view, 7> kWasteTypes = {"",       "Gas",    "Liquid", "Solid",
                                                                "Powder", "Sludge", "Mixed"};
// _CONTAINER_TYPES, the empty choice first.
inline constexpr std::array<std::string_view, 17> kContainerTypes = {"",    "BAG", "BAL", "BOX", "CAN", "CAR",
                                                                     "CAS", "CON", "DRU", "FIB", "IBC", "LOO",
                                                                     "PAL", "ROR", "SKI", "TAN", "WHE"};

// A fixed list's choices and where the drop-down starts for a stored value. A
// stored value that is not one of them (such as "solid" in lower case) is
// offered after them and chosen, so saving keeps it unless the user picks
// another.
struct Choices {
  std::vector<std::string> items;
  int start = 0;
};
Choices choices_keeping(std::span<const std::string_view> fixed, const Record& stored);

// "R13 – " and the first 50 characters of the description (an en dash
// between spaces; a missing description counts as empty).
std::string dr_choice_text(const Record& dr_code);
// The empty choice, then one per loaded D/R code in the loaded order; the
// start is the first choice that begins with the stored code, else the empty one.
Choices dr_choices(const Record& dr_codes, const Record& stored_code);
// The code a chosen text stands for: the part before its first en dash,
// trimmed; else the whole text trimmed.
std::string dr_code_of_choice(std::string_view choice);

// The form's fields as entered.
struct WasteEntry {
  std::string waste_name, waste_description, product_ewc, waste_type, waste_contained, dr_choice;
};
// What a save writes, in the data layer's order; `error` is set (and nothing
// is to be written) when the name is empty.
struct WasteSave {
  std::string error;
  std::string waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code;
};
WasteSave waste_to_save(const WasteEntry& entry);

}  // namespace tarnwick
