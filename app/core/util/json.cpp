/*
 * Turns JSON text into Records and Records back into compact JSON text. Reading feeds the
 * library's parser events to a handler that builds the tree on its own stack, with a limit on
 * nesting; the two parse functions differ only in how they report failure. Writing walks the tree
 * recursively, appending to one string, and leaves the unusual cases to the library's writer.
 */
#include "util/json.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

// Builds the tree from parser events. stack_ holds the open containers, outermost first, and each
// new value goes into the last of them. A handler that returns false ends the parse.
class OrderedReader final : public nlohmann::json_sax<Record> {
 public:
  Record root;
  std::exception_ptr error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(Record::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Record::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // The key waits in the frame of its object until the value's event arrives and place() uses
    // it.
    stack_.back().key = std::move(k);
    return true;
  }
  // Keeps the library's own exception so the throwing form can pass it on unchanged.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // make_exception_ptr copies the static type, so the concrete type is found first; otherwise a
    // caller's catch for parse_error would not match. A number too large for a double arrives as
    // out_of_range.
    if (const auto* pe = dynamic_cast<const Record::parse_error*>(&ex))
      error = std::make_exception_ptr(*pe);
    else if (const auto* oor = dynamic_cast<const Record::out_of_range*>(&ex))
      error = std::make_exception_ptr(*oor);
    else
      error = std::make_exception_ptr(std::runtime_error(ex.what()));
    return false;
  }

 private:
  struct Frame {
    Record* value;
    std::string key;
    std::unordered_map<std::string, std::size_t> index;  // key -> place in the object
  };

  bool put(Record v) {
    place(std::move(v));
    return true;
  }
  bool open(Record v) {
    // Checked before the push, so exactly kMaxJsonDepth containers may be open: with a limit of 3,
    // [[[]]] would pass and [[[[]]]] would fail.
    if (stack_.size() >= kMaxJsonDepth) {
      error = std::make_exception_ptr(
          JsonTooDeep("the JSON text is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
      return false;
    }
    // The empty container is put into its parent first, while the parent is still the last frame,
    // and is then filled through the pointer.
    stack_.push_back({place(std::move(v)), {}, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // A parent only grows after its open child is closed, so the pointers held in
  // the stack stay valid.
  Record* place(Record v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    // Works on the underlying vector because the ordered map's own insertion searches its keys one
    // by one; the index in the frame keeps large objects fast.
    auto& items = static_cast<Record::object_t::Container&>(f.value->get_ref<Record::object_t&>());
    // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3} becomes a
    // 3, b 2. The index copies the key, so it can still be moved into the object below.
    auto [it, fresh] = f.index.try_emplace(f.key, items.size());
    if (!fresh) {
      items[it->second].second = std::move(v);
      return &items[it->second].second;
    }
    items.emplace_back(std::move(f.key), std::move(v));
    return &items.back().second;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::optional<Record> parse_record(std::string_view text) {
  OrderedReader reader;
  // A failed parse may leave a partly built root, which is dropped with the reader.
  if (!Record::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader.root);
}

Record parse_record_or_throw(std::string_view text) {
  OrderedReader reader;
  if (!Record::sax_parse(text.begin(), text.end(), &reader)) {
    if (reader.error) std::rethrow_exception(reader.error);
    throw std::runtime_error("the JSON text could not be read");
  }
  return std::move(reader.root);
}

namespace {

bool plain_ascii(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Printable ASCII other than the quote and backslash needs no escaping. Bytes above 0x7e take
    // the slower path, where the library checks the UTF-8.
    if (b < 0x20 || b > 0x7e || b == '"' || b == '\\') return false;
  }
  return true;
}

void append_string(std::string& out, std::string_view s) {
  if (plain_ascii(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    // Compact form with non-ASCII characters kept as UTF-8. The replace handler puts U+FFFD for
    // invalid bytes, where the default would throw.
    out += Record(std::string(s)).dump(-1, ' ', false, Record::error_handler_t::replace);
  }
}

void append_json_at(std::string& out, const Record& v, std::size_t depth) {
  // The root is depth 0, so a parsed Record has its deepest values at kMaxJsonDepth at most and
  // does not get here; one nested deeper in code can.
  if (depth > kMaxJsonDepth) {  // the library's writer from here on, as deep as it goes
    out += v.dump(-1, ' ', false, Record::error_handler_t::replace);
    return;
  }
  switch (v.type()) {
    case Record::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.get_ref<const Record::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json_at(out, value, depth + 1);
      }
      out += '}';
      break;
    }
    case Record::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_ref<const Record::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_at(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case Record::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      break;
    case Record::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Record::value_t::number_unsigned:
      // Kept apart from signed numbers so that values above the signed range, such as
      // 18446744073709551615, are written unchanged.
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Record::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Record::value_t::null:
      out += "null";
      break;
    case Record::value_t::number_float: {
      // The library's own digits, as its writer gives them, without a writer each.
      const double x = v.get<double>();
      // JSON has no form for NaN or infinity.
      if (!std::isfinite(x)) {
        out += "null";
        break;
      }
      char digits[64];
      // to_chars writes no terminating zero and returns the end of the digits, so the range is
      // appended. A whole value keeps its fraction, as in 1.0, and reads back as a float.
      out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, x));
      break;
    }
    default:  // binary, discarded: the library's own form
      out += v.dump(-1, ' ', false, Record::error_handler_t::replace);
      break;
  }
}

}  // namespace

// Adds to what out already holds, so a caller can build a larger text around several values.
void append_json(std::string& out, const Record& v) { append_json_at(out, v, 0); }

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

}  // namespace tarnwick
