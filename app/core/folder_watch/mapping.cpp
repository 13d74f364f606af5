/*
 * Turns the text cells of one CSV row into a typed record, checks that record, and offers the raw
 * cells as JSON keyed by position. resolve_col_map first turns a column map into indexes, which
 * _build_mapped_row uses to read texts, weights and dates; validate_mapped then judges the result.
 * An unreadable cell does not stop a row: a missing column, a bad weight or an unknown date
 * becomes an empty text or 0.0. Nothing is kept between calls.
 */
#include "folder_watch/mapping.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// Positions in kMappedFields and in ColumnMap::index alike, so the order here must follow
// kMappedFields; a shifted entry would write one column's value under another field's key.
enum Field : size_t {
  kCompany,
  kHaulier,
  kConsignee,
  kProductName,
  kProductCode,
  kGross,
  kTare,
  kNet,
  kDateIn,
  kDateOut,
  kTicket,
  kVehicle,
  kComments
};

// The column index a col_map value stands for, -1 when it names none.
int column_of(const Record& v) {
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : -1;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(INT_MAX) ? static_cast<int>(n) : -1;
  }
  // A fraction is dropped, so 2.9 means column 2. The finite and range checks come before the cast
  // because converting a double outside int's range is undefined behaviour.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return -1;
    d = std::trunc(d);
    return d >= INT_MIN && d <= INT_MAX ? static_cast<int>(d) : -1;
  }
  return -1;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The cell rule without a copy.
std::string_view cell_view(const std::vector<std::string>& row, int index) {
  // A row may be shorter than the map expects; a cell past its end reads as empty, like a field
  // with no column. The returned view points into `row` and must not outlive it.
  if (index < 0 || static_cast<size_t>(index) >= row.size()) return {};
  return trim_ws_view(row[static_cast<size_t>(index)]);
}

// --- date rule -------------------------------------------------------------

enum class Tok : unsigned char { day, month, year, hour, minute, second, slash, dash, colon, blank, end };

// Dates with slashes are read day first: 03/04/2025 is 3 April. No text fits two of these
// patterns, so their order does not affect the result. The longest has eleven tokens plus
// Tok::end, hence the width of 12; each pattern needs its Tok::end, which is what ends the loop in
// match_format.
constexpr Tok kFormats[7][12] = {
    {Tok::day, Tok::slash, Tok::month, Tok::slash, Tok::year, Tok::blank, Tok::hour, Tok::colon, Tok::minute,
     Tok::colon, Tok::second, Tok::end},
    {Tok::day, Tok::slash, Tok::month, Tok::slash, Tok::year, Tok::blank, Tok::hour, Tok::colon, Tok::minute,
     Tok::end},
    {Tok::day, Tok::slash, Tok::month, Tok::slash, Tok::year, Tok::end},
    {Tok::year, Tok::dash, Tok::month, Tok::dash, Tok::day, Tok::blank, Tok::hour, Tok::colon, Tok::minute,
     Tok::colon, Tok::second, Tok::end},
    {Tok::year, Tok::dash, Tok::month, Tok::dash, Tok::day, Tok::end},
    {Tok::day, Tok::dash, Tok::month, Tok::dash, Tok::year, Tok::blank, Tok::hour, Tok::colon, Tok::minute,
     Tok::colon, Tok::second, Tok::end},
    {Tok::day, Tok::dash, Tok::month, Tok::dash, Tok::year, Tok::end},
};

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, as it indexes the table with m - 1. February has 29 days in 2024 and 28 in
// 1900.
int days_in_month(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Matches one format against the whole text. Every number field is followed
// by a separator or the end, so reading digits greedily is exact.
template <class C>
bool match_format(std::basic_string_view<C> s, const Tok* fmt, DateTime& out) {
  size_t i = 0;
  // Leaves i on the first character not read. A year written as 25 stops after two digits, short
  // of the four required, so the format fails; max_len also keeps value from overflowing.
  auto number = [&](size_t min_len, size_t max_len, int& value) {
    size_t start = i;
    value = 0;
    while (i < s.size() && i - start < max_len && is_digit(static_cast<char32_t>(s[i]))) {
      value = value * 10 + static_cast<int>(s[i] - C('0'));
      ++i;
    }
    return i - start >= min_len;
  };
  auto literal = [&](C c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  for (; *fmt != Tok::end; ++fmt) {
    bool ok = true;
    switch (*fmt) {
      case Tok::day:
        ok = number(1, 2, out.day);
        break;
      case Tok::month:
        ok = number(1, 2, out.month);
        break;
      case Tok::year:
        ok = number(4, 4, out.year);
        break;
      case Tok::hour:
        ok = number(1, 2, out.hour);
        break;
      case Tok::minute:
        ok = number(1, 2, out.minute);
        break;
      case Tok::second:
        ok = number(1, 2, out.second);
        break;
      case Tok::slash:
        ok = literal(C('/'));
        break;
      case Tok::dash:
        ok = literal(C('-'));
        break;
      case Tok::colon:
        ok = literal(C(':'));
        break;
      case Tok::blank: {
        size_t start = i;
        while (i < s.size() && is_unicode_space(static_cast<char32_t>(s[i]))) ++i;
        ok = i > start;
        break;
      }
      case Tok::end:
        break;
    }
    if (!ok) return false;
  }
  // Leftover text fails the format: the date-only pattern must not accept "05/03/2025 14:07" and
  // lose the time.
  if (i != s.size()) return false;
  // The month is checked before days_in_month is called, which keeps its table index in range.
  // 31/02/2025 is refused here, as are hour 24 and second 60.
  return out.year >= 1 && out.month >= 1 && out.month <= 12 && out.day >= 1 &&
         out.day <= days_in_month(out.year, out.month) && out.hour <= 23 && out.minute <= 59 &&
         out.second <= 59;
}

template <class C>
bool match_any(std::basic_string_view<C> s, DateTime& out) {
  for (const auto& fmt : kFormats) {
    // A failed format leaves the numbers it had read in `out`, so each attempt starts afresh; a
    // date without a time keeps 00:00:00.
    out = DateTime{};
    if (match_format(s, fmt, out)) return true;
  }
  return false;
}

// Takes v from 0 to 99 and returns the position after the two digits, so calls can be chained.
char* put2(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

std::string iso_text(const DateTime& d) {
  // Exactly the 19 characters of "2025-03-05T14:07:09", with no terminator. The year is written in
  // halves, 20 and 25, which fit put2 because the formats allow only four digits.
  char buf[19];
  char* p = put2(put2(buf, d.year / 100), d.year % 100);
  *p++ = '-';
  p = put2(p, d.month);
  *p++ = '-';
  p = put2(p, d.day);
  *p++ = 'T';
  p = put2(p, d.hour);
  *p++ = ':';
  p = put2(p, d.minute);
  *p++ = ':';
  put2(p, d.second);
  return std::string(buf, sizeof buf);
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// NaN counts as 0: the comparison NaN <= 0.0 is false, so validate_mapped would otherwise accept
// it as a weight.
double number_of(const Record& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isnan(d) ? 0.0 : d;
  }
  return 0.0;
}

}  // namespace

// Gives -1 both for a name that is not a mapped field and for a field without a column.
int ColumnMap::of(std::string_view field_name) const {
  for (size_t i = 0; i < kMappedFields.size(); ++i)
    if (kMappedFields[i] == field_name) return index[i];
  return -1;
}

ColumnMap resolve_col_map(const Record& col_map) {
  ColumnMap cols;
  for (size_t i = 0; i < kMappedFields.size(); ++i)
    cols.index[i] = column_of(field(col_map, kMappedFields[i]));
  return cols;
}

// `dflt` stands in only for a column the row does not have; a cell that is present but blank gives
// an empty text.
std::string _get_col(const std::vector<std::string>& row, int index, std::string_view dflt) {
  if (index < 0 || static_cast<size_t>(index) >= row.size()) return std::string(dflt);
  return std::string(trim_ws_view(row[static_cast<size_t>(index)]));
}

double weight_value(std::string_view text, std::string_view weight_unit) {
  std::string_view t = trim_ws_view(text);
  if (t.empty()) return 0.0;
  // Declared outside the block because t views it until the number is parsed.
  std::string without_commas;
  // Commas are dropped wherever they stand: "1,234.5" reads as 1234.5, and "12,5" as 125.
  if (t.find(',') != std::string_view::npos) {
    without_commas.assign(t);
    std::erase(without_commas, ',');
    t = without_commas;
  }
  if (!is_decimal_number(t)) return 0.0;
  std::string_view digits = t;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return 0.0;
  // "24.5" becomes 24500. The unit is compared exactly, and any other unit leaves the number as it
  // is. The product can overflow, so the finite check has to follow it.
  if (weight_unit == "tonnes") value *= 1000.0;
  // A weight past the range of a double cannot travel as JSON; it reads as unreadable.
  return std::isfinite(value) ? value : 0.0;
}

std::string _ts(std::string_view text) {
  std::string_view t = trim_ws_view(text);
  if (t.empty()) return {};
  DateTime d;
  // Text beyond ASCII is matched by code point, since a no-break space takes two bytes in UTF-8
  // and would not be recognised byte by byte.
  bool ok = all_ascii(t) ? match_any(t, d) : match_any(std::u32string_view(to_u32(t)), d);
  return ok ? iso_text(d) : std::string();
}

// Resolves the map anew on each call; for many rows, call resolve_col_map once and use the
// ColumnMap overload.
Record _build_mapped_row(const std::vector<std::string>& row, const Record& col_map,
                         std::string_view weight_unit) {
  return _build_mapped_row(row, resolve_col_map(col_map), weight_unit);
}

Record _build_mapped_row(const std::vector<std::string>& row, const ColumnMap& cols,
                         std::string_view weight_unit) {
  auto text = [&](Field f) { return std::string(cell_view(row, cols.index[f])); };
  auto weight = [&](Field f) { return weight_value(cell_view(row, cols.index[f]), weight_unit); };
  auto date = [&](Field f) { return _ts(cell_view(row, cols.index[f])); };

  Record m = Record::object();
  // Keys are fixed and distinct: append to the underlying vector instead of
  // paying a key search per insertion.
  auto& obj = m.get_ref<Record::object_t&>();
  obj.reserve(kMappedFields.size());
  obj.emplace_back(kMappedFields[kCompany], text(kCompany));
  obj.emplace_back(kMappedFields[kHaulier], text(kHaulier));
  obj.emplace_back(kMappedFields[kConsignee], text(kConsignee));
  obj.emplace_back(kMappedFields[kProductName], text(kProductName));
  obj.emplace_back(kMappedFields[kProductCode], text(kProductCode));
  obj.emplace_back(kMappedFields[kGross], weight(kGross));
  obj.emplace_back(kMappedFields[kTare], weight(kTare));
  obj.emplace_back(kMappedFields[kNet], weight(kNet));
  obj.emplace_back(kMappedFields[kDateIn], date(kDateIn));
  obj.emplace_back(kMappedFields[kDateOut], date(kDateOut));
  obj.emplace_back(kMappedFields[kTicket], text(kTicket));
  obj.emplace_back(kMappedFields[kVehicle], text(kVehicle));
  obj.emplace_back(kMappedFields[kComments], text(kComments));
  return m;
}

// Both checks run, so a row failing both carries two messages. Gross and tare weights are not
// looked at.
Record validate_mapped(const Record& mapped) {
  Record errors = Record::array();
  if (!is_set(field(mapped, "company_name"))) errors.push_back("Missing company name");
  if (number_of(field(mapped, "net_weight")) <= 0.0) errors.push_back("Missing or zero net weight");
  Record out = Record::object();
  auto& obj = out.get_ref<Record::object_t&>();
  // The status goes first because it reads `errors`, which the next statement moves away.
  obj.emplace_back("validation_status", errors.empty() ? "valid" : "invalid");
  obj.emplace_back("validation_errors", std::move(errors));
  return out;
}

namespace {

// An rvalue row has its cells moved out, so the caller must not rely on their contents afterwards;
// an lvalue row is copied. Cells are kept untrimmed.
template <class Row>
Record raw_data_of(Row&& row) {
  Record raw = Record::object();
  auto& obj = raw.get_ref<Record::object_t&>();
  obj.reserve(row.size());
  char key[24];
  for (size_t i = 0; i < row.size(); ++i) {
    auto [end, ec] = std::to_chars(key, key + sizeof key, i);
    (void)ec;  // 24 characters hold any size_t
    // The keys are distinct by construction, so no search per key.
    if constexpr (std::is_rvalue_reference_v<Row&&>)
      obj.emplace_back(std::string(key, end), std::move(row[i]));
    else
      obj.emplace_back(std::string(key, end), row[i]);
  }
  return raw;
}

}  // namespace

Record build_raw_data(const std::vector<std::string>& row) { return raw_data_of(row); }
Record build_raw_data(std::vector<std::string>&& row) { return raw_data_of(std::move(row)); }

// Appends the text directly without building a Record, under the same keys as raw_data_of: cells A
// and B give {"0":"A","1":"B"}, and an empty row gives {}.
void append_raw_data_json(std::string& out, const std::vector<std::string>& row) {
  out += '{';
  char key[24];
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(key, key + sizeof key, i);
    (void)ec;  // 24 characters hold any size_t
    out += '"';
    out.append(key, end);
    out += "\":";
    append_json_string(out, row[i]);
  }
  out += '}';
}

// A blank ticket cell falls back to the batch name and row number: row 7 of weighbridge_0312
// becomes "weighbridge_0312-7". The same name and number give the same reference again.
std::string ticket_reference(const std::vector<std::string>& row, int ticket_col, std::string_view batch_name,
                             long long row_number) {
  if (ticket_col >= 0) {
    std::string ticket = _get_col(row, ticket_col);
    if (!ticket.empty()) return ticket;
  }
  std::string ref(batch_name);
  ref += '-';
  ref += std::to_string(row_number);
  return ref;
}

std::string ticket_reference(const std::vector<std::string>& row, const ColumnMap& cols,
                             std::string_view batch_name, long long row_number) {
  return ticket_reference(row, cols.index[kTicket], batch_name, row_number);
}

}  // namespace tarnwick
