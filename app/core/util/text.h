#pragma once
// Small text helpers shared by the features.
#include <string>
#include <string_view>

namespace tarnwick {

// Shortest round-trip form of a double that always shows it is fractional:
// 1.0, 0.25, 1234.5, 1e+16.
std::string float_repr(double v);
// ASCII-only lower-casing, for identifiers and file extensions.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Strict decimal number text: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits],
// ASCII digits only, nothing around it.
bool is_decimal_number(std::string_view s);

}  // namespace tarnwick
