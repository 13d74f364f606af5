#pragma once
// Reading JSON text into ordered records in time linear in the text.
//
// The library's own reader looks every key up one by one in an ordered object,
// so an object with many keys (a staged row from a wide CSV export) takes
// quadratic time. This reader keeps a key index per open object instead.
// The result equals what Record::parse gives: keys in text order, a repeated
// key keeps its first place and its last value.
#include <optional>
#include <string_view>

#include "records.h"

namespace tarnwick {

// The value, or nothing when the text is not one valid JSON value.
[[nodiscard]] std::optional<Record> parse_record(std::string_view text);

// The value; throws the same exception Record::parse(text) would
// (nlohmann::json::parse_error, or out_of_range for an unreadable number).
[[nodiscard]] Record parse_record_or_throw(std::string_view text);

}  // namespace tarnwick
