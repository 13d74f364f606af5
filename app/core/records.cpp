/*
 * Reads JSON values whose fields may be absent or of another type. field returns a reference
 * either into the given record or to one shared null, so lookups can be chained, and the result
 * must not outlive the record. The other functions turn such a value into a yes or no, or into
 * text.
 */
#include "records.h"

#include "util/unicode.h"

namespace tarnwick {

namespace {
// Never destroyed, and made on first use: field() is called on engine threads
// that may outlive main, and from other files' start-up code.
const Record& null_record() {
  static const Record& r = *new Record(nullptr);
  return r;
}
}  // namespace

bool is_set(const Record& v) {
  switch (v.type()) {
    case Record::value_t::null:
      return false;
    case Record::value_t::boolean:
      return v.get<bool>();
    case Record::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Record::value_t::number_integer:
      // The library stores signed and unsigned integers as separate types, so each needs its own
      // case.
      return v.get<std::int64_t>() != 0;
    case Record::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Record::value_t::number_float:
      return v.get<double>() != 0.0;
    case Record::value_t::array:
    case Record::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

bool is_filled(const Record& v) {
  if (!is_set(v)) return false;
  // The text "  " is set but not filled.
  if (v.is_string()) return !trim_ws(v.get_ref<const std::string&>()).empty();
  return true;
}

const Record& field(const Record& rec, std::string_view key) {
  if (!rec.is_object()) return null_record();
  auto it = rec.find(key);
  return it == rec.end() ? null_record() : *it;
}

std::string text_of(const Record& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // The replace handler puts a substitute character for invalid UTF-8, where the default handler
  // would throw.
  return v.dump(-1, ' ', false, Record::error_handler_t::replace);
}

std::string field_text(const Record& rec, std::string_view key) { return text_of(field(rec, key)); }

}  // namespace tarnwick
