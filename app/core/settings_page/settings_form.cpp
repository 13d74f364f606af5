/*
 * Converts between stored settings and the texts of the Settings page, in both directions. The
 * initial_ functions turn a stored value of whatever type into text for a control. On saving,
 * settings_to_store passes the control texts through the _value functions and returns key and
 * value pairs, without writing them itself. Both directions share the strict number parsers here,
 * and text that does not read falls back to a default, or for the poll interval is left out. The
 * display side is looser than the saving side, so a stored value can be shown as it is and
 * corrected only on the next save.
 */
#include "settings_page/settings_form.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// Must match the separator column_entry writes, or chosen entries would no longer read as columns.
constexpr std::string_view kColumnSeparator = " — ";

// A double from strict decimal text, whatever the C locale's decimal point;
// nullopt when it is not one or lies past a double's range.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view t = trim_ws_view(text);
  // This test also has to turn down empty text, because front() below needs a character.
  // from_chars alone would accept "inf" and "nan".
  if (!is_decimal_number(t)) return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);  // from_chars takes no plus sign
  double v = 0.0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The text of a stored number as the page shows it: whole numbers without a
// point, fractional ones in their shortest round-trip form (0.5, 1.0).
std::string number_text(const Record& v) {
  // Unsigned is tested before integer, so a value above the range of long long is not read through
  // it. Null, booleans, arrays and objects give empty text, which the callers replace with "1".
  if (v.is_number_float()) return float_repr(v.get<double>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_string()) return v.get<std::string>();
  return {};
}

bool is_zero_number(const Record& v) { return v.is_number() && v.get<double>() == 0.0; }

}  // namespace

std::optional<int> parse_whole_number(std::string_view text) {
  std::string_view t = trim_ws_view(text);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // Without this test "+-5" would lose its plus sign and read as -5.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  int v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check rejects "3.5" and "12 kg", where from_chars stops early. A number too large for
  // int, such as 3000000000, comes back as an error.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  // from_chars takes a lone "-" as no number, and "-0" as 0: both as wanted.
  return v;
}

std::optional<int> read_column_text(std::string_view text) {
  // Splitting at the first separator leaves column names free to contain it: "4 — A — B" reads as
  // 4.
  const size_t at = text.find(kColumnSeparator);
  return parse_whole_number(at == std::string_view::npos ? text : text.substr(0, at));
}

std::optional<int> column_of_text(std::string_view text) {
  auto c = read_column_text(text);
  if (c && *c < 0) return std::nullopt;
  return c;
}

std::optional<int> saved_column(const Record& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<unsigned long long>();
      // The range is checked in the wide type before the cast, so a huge stored number becomes no
      // column instead of wrapping to a wrong one.
      if (u > static_cast<unsigned long long>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(u);
    }
    const auto i = value.get<long long>();
    if (i < 0 || i > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(i);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 passes as column 3, while 3.5 does not. The limit has to be tested before the cast,
    // which is undefined for a double outside int's range.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

std::string initial_watch_folder(const Record& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A stored string is normalised, so "007" shows as "7" and "abc" as "0". A negative number is
// shown with its sign, and skip_rows_value makes it 0 on saving.
std::string initial_skip_rows(const Record& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  // The whole part of the float, however large: a cast to an integer type
  // would be undefined past its range. + 0.0 turns -0 into 0.
  if (v.is_number_float() && std::isfinite(v.get<double>()))
    return fmt::format("{:.0f}", std::trunc(v.get<double>()) + 0.0);
  if (v.is_string())
    if (auto n = parse_whole_number(v.get<std::string>())) return std::to_string(*n);
  return "0";
}

std::string initial_weight_unit(const Record& v) {
  return v.is_string() && v.get<std::string>() == "tonnes" ? "tonnes" : "kg";
}

std::string initial_poll_interval(const Record& v) {
  // Only a numeric zero is replaced here. The stored string "0" is shown unchanged.
  if (v.is_null() || is_zero_number(v)) return "1";
  const std::string t = number_text(v);
  return t.empty() ? "1" : t;
}

std::string initial_dwt_mode(const Record& v) {
  return v.is_string() && v.get<std::string>() == "daily" ? "daily" : "hourly";
}

// Unlike the poll interval, a stored 0 is shown as it is, and dwt_hours_value turns it into 1 on
// saving.
std::string initial_dwt_hours(const Record& v) {
  if (v.is_null()) return "1";
  const std::string t = number_text(v);
  return t.empty() ? "1" : t;
}

std::string initial_dwt_time(const Record& v) {
  // The text is not checked here: a stored "25:00" appears in the field until dwt_time_value
  // replaces it on saving.
  if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  return std::string(kDefaultDwtTime);
}

std::string initial_column_text(const Record& v) {
  const auto c = saved_column(v);
  return c ? std::to_string(*c) : std::string();
}

int skip_rows_value(std::string_view text) {
  const auto n = parse_whole_number(text);
  return n && *n > 0 ? *n : 0;
}

// "0" and "-3" give 1.0, while "abc" gives nullopt, so the two kinds of bad input end differently.
std::optional<double> poll_interval_value(std::string_view text) {
  const auto v = parse_decimal(text);
  if (!v) return std::nullopt;
  // The folder watch needs a positive interval; 0 already means one minute there.
  return *v > 0 ? *v : 1.0;
}

Record dwt_hours_value(std::string_view text) {
  const auto v = parse_decimal(text);
  // "6" is stored as the float 6.0, whereas the fallback below is the integer 1.
  if (v && *v > 0) return *v;
  return 1;
}

std::string dwt_time_value(std::string_view text) {
  const std::string_view t = trim_ws_view(text);
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos || t.find(':', colon + 1) != std::string_view::npos)
    return std::string(kDefaultDwtTime);
  const auto digits_only = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  const std::string_view hs = t.substr(0, colon), ms = t.substr(colon + 1);
  // parse_whole_number would accept signs and inner blanks, so "+7:30" and "7: 30" have to be
  // caught here. It also means the range test below needs upper limits only. "7:5" passes and
  // becomes "07:05".
  if (!digits_only(hs) || !digits_only(ms)) return std::string(kDefaultDwtTime);
  const auto h = parse_whole_number(hs), m = parse_whole_number(ms);
  if (!h || !m || *h > 23 || *m > 59) return std::string(kDefaultDwtTime);
  return fmt::format("{:02}:{:02}", *h, *m);
}

std::optional<std::vector<std::pair<std::string, Record>>> settings_to_store(const SettingsForm& form) {
  // Checked before anything is collected, so a missing Ticket ID column yields no partial list.
  if (!column_of_text(form.columns[kTicketIdField])) return std::nullopt;
  std::vector<std::pair<std::string, Record>> out;
  out.emplace_back("watch_folder", trim_ws(form.watch_folder));
  for (size_t i = 0; i < kFieldDefs.size(); ++i) {
    const auto c = column_of_text(form.columns[i]);
    // -1 marks a field with no column. saved_column rejects negative numbers, so the field comes
    // back empty when the page is next filled.
    out.emplace_back(std::string(kFieldDefs[i].key), c ? *c : -1);
  }
  out.emplace_back("csv_skip_rows", skip_rows_value(form.skip_rows));
  out.emplace_back("csv_weight_unit", form.weight_unit == "tonnes" ? "tonnes" : "kg");
  // When the text does not read, the key is left out of the list rather than stored with a
  // default.
  if (const auto poll = poll_interval_value(form.poll_interval))
    out.emplace_back("poll_interval_minutes", *poll);
  out.emplace_back("dwt_schedule_mode", form.dwt_mode == "daily" ? "daily" : "hourly");
  out.emplace_back("dwt_interval_hours", dwt_hours_value(form.dwt_hours));
  out.emplace_back("dwt_daily_time", dwt_time_value(form.dwt_time));
  return out;
}

std::string version_line(std::string_view version) {
  if (trim_ws_view(version).empty()) return "Tarnwick Divovu";
  return fmt::format("Tarnwick Divovu  v{}", version);
}

}  // namespace tarnwick
