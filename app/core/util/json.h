#pragma once
// Reading JSON text into ordered records in time linear in the text.
//
// The library's own reader looks every key up one by one in an ordered object,
// so an object with many keys (a staged row from a wide CSV export) takes
// quadratic time. This reader keeps a key index per open object instead.
// The result equals what Record::parse gives: keys in text order, a repeated
// key keeps its first place and its last value.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "records.h"

namespace tarnwick {

// Objects and arrays nested deeper than this are refused. The records the
// program reads (settings, the remembered session, backend answers) are a few
// levels deep; copying, comparing and writing a record recurses once per level,
// and a file nested 60,000 deep overflowed the stack. Measured with
// bench_json_depth: at most 176 bytes per level optimised, 784 in a debug build,
// so a record at the limit needs at most about 200 KB: far inside the 1 MB of
// a Windows main thread (or a default Windows worker thread).
inline constexpr std::size_t kMaxJsonDepth = 256;

// The value, or nothing when the text is not one valid JSON value (or is
// nested deeper than kMaxJsonDepth).
[[nodiscard]] std::optional<Record> parse_record(std::string_view text);

// The value; throws the same exception Record::parse(text) would
// (nlohmann::json::parse_error, or out_of_range for an unreadable number), and
// JsonTooDeep for text nested deeper than kMaxJsonDepth.
class JsonTooDeep : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[nodiscard]] Record parse_record_or_throw(std::string_view text);

// Appends exactly what v.dump(-1, ' ', false, Record::error_handler_t::replace)
// gives, without the library's byte-by-byte pass over plain text: a string of
// printable ASCII without quote or backslash is copied as it is, and anything
// else (other text, a floating number) goes through the library's own writer.
// For the staged rows' request bodies, written per row on the mapping threads.
void append_json(std::string& out, const Record& v);
// The same for a text value: append_json(out, Record(text)) without the Record.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarnwick
