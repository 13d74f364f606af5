#pragma once
// Turning staged rows into WTNs and dockets.
#include <string>
#include <string_view>

#include "records.h"

namespace tarnwick {

// Prefix asked of the backend's note-number function: the first three letters
// or digits (any script) of the company name, upper-cased by Unicode rules;
// "WTN" for an empty name or one without letters and digits.
std::string note_number_prefix(std::string_view company_name);

}  // namespace tarnwick
