#pragma once
// The checks the batch function makes before it would send a movement: the error rules
// the client also shows as readiness errors. A record failing any of them is not sent.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace devserver {

// `row` is a wtn_notes row (is_wtn) or a tw_dockets row, as JSON.
std::vector<std::string> readiness_errors(const nlohmann::json& row, bool is_wtn);

// Set, and not only white space (Unicode's, as the client reads it).
bool is_filled(const nlohmann::json& v);

// A tolerant number: numbers as they are (booleans 1/0), decimal text with optional
// exponent and surrounding white space, anything else 0.
double safe_float(const nlohmann::json& v);

}  // namespace devserver
