/*
 * Brings two differently shaped backend records into the one MovementRecord that the list works
 * with. _normalize_wtn() reads nested detail objects and _normalize_docket() mostly flat fields;
 * both hand raw values to the shared weight, date and title-case helpers. Unreadable values do not
 * reject a record: a bad weight becomes 0 and a bad date leaves the record undated.
 */
#include "movements/movements.h"

#include <charconv>
#include <cmath>

#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick {

using namespace std::chrono;

namespace {

// Checks the bounds itself, so callers may pass a position past the end. `out` is written only on
// success.
bool two_digits(std::string_view s, size_t pos, int& out) {
  if (pos + 2 > s.size() || !is_ascii_digit(static_cast<unsigned char>(s[pos])) ||
      !is_ascii_digit(static_cast<unsigned char>(s[pos + 1])))
    return false;
  out = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
  return true;
}

// "Z", "±HH", "±HHMM" or "±HH:MM", hours below 24.
std::optional<minutes> parse_offset(std::string_view r) {
  if (r == "Z") return minutes{0};
  if (r.empty() || (r[0] != '+' && r[0] != '-')) return std::nullopt;
  int h = 0, m = 0;
  if (!two_digits(r, 1, h)) return std::nullopt;
  // The length selects the form: "+05" has 3 characters, "+0530" has 5 and "+05:30" has 6.
  if (r.size() == 3) {
    m = 0;
  } else if (r.size() == 5) {
    if (!two_digits(r, 3, m)) return std::nullopt;
  } else if (r.size() == 6 && r[3] == ':') {
    if (!two_digits(r, 4, m)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (h > 23 || m > 59) return std::nullopt;
  minutes off{h * 60 + m};
  // The sign covers hours and minutes together: "-05:30" is 330 minutes, returned as -330.
  return r[0] == '-' ? -off : off;
}

double parse_decimal_text(std::string_view text) {
  std::string t = trim_ws(text);
  std::string_view s = t;
  if (!is_decimal_number(s)) return 0.0;
  // std::from_chars takes a leading minus but no plus, so "+12.5" would fail without this.
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out of range (1e999) counts as unreadable rather than infinite.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return 0.0;
  return v;
}

}  // namespace

std::optional<IsoDateTime> _parse_iso_datetime(std::string_view s) {
  // The shortest form is YYYY-MM-DDTHH:MM; an offset may start only after it.
  if (s.size() < 16 || s[10] != 'T') return std::nullopt;
  // The search starts behind the minutes because the dashes of the date would otherwise pass for a
  // sign. "2024-03-05T10:30+01:00" splits at 16 into the wall time and "+01:00"; seconds, when
  // present, stay with the wall time.
  size_t k = 16;
  while (k < s.size() && s[k] != 'Z' && s[k] != '+' && s[k] != '-') ++k;
  std::optional<minutes> offset;
  if (k < s.size()) {
    offset = parse_offset(s.substr(k));
    // A malformed offset rejects the whole text instead of being ignored.
    if (!offset) return std::nullopt;
  }
  auto wall = parse_iso_local(s.substr(0, k));
  if (!wall) return std::nullopt;
  return IsoDateTime{*wall, offset};
}

std::optional<year_month_day> _parse_iso_date(const Record& raw) {
  if (!is_set(raw)) return std::nullopt;
  std::string text;
  for (char c : text_of(raw)) {
    if (c == 'Z')
      text += "+00:00";
    else
      text += c;
  }
  if (text.find('T') != std::string::npos) {
    auto dt = _parse_iso_datetime(text);
    if (!dt) return std::nullopt;
    // The day is taken from the wall time without applying the offset: "2024-03-05T23:30-05:00"
    // stays on 5 March, although it is already 6 March in UTC.
    return year_month_day{floor<days>(dt->wall)};
  }
  if (text.size() < 10) return std::nullopt;
  // Without a 'T' only the first ten characters are read, so "2024-03-05 23:30" still gives its
  // date.
  auto d = parse_iso_local(std::string_view(text).substr(0, 10));
  if (!d) return std::nullopt;
  return year_month_day{floor<days>(*d)};
}

double _safe_float(const Record& v) {
  // Numbers may arrive as JSON numbers or as text. Null, arrays and objects fall through to 0, so
  // a missing weight cannot be told from a real zero afterwards.
  switch (v.type()) {
    case Record::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Record::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Record::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Record::value_t::number_float:
      return v.get<double>();
    case Record::value_t::string:
      return parse_decimal_text(v.get_ref<const std::string&>());
    default:
      return 0.0;
  }
}

std::string _title_case(std::string_view text) {
  std::u32string cps = to_u32(text);
  // Whatever is not a letter starts a new word: "IN_TRANSIT" becomes "In_Transit", and "don't"
  // becomes "Don'T".
  bool after_letter = false;
  for (char32_t& c : cps) {
    if (is_letter(c)) {
      c = after_letter ? lower_char(c) : title_char(c);
      after_letter = true;
    } else {
      after_letter = false;
    }
  }
  return to_utf8(cps);
}

MovementRecord _normalize_wtn(const Record& w) {
  const Record& pd = field(w, "producer_details");
  const Record& wd = field(w, "waste_details");
  const Record& td = field(w, "transfer_details");
  MovementRecord m;
  m.id = field_text(w, "id");
  const Record& note = field(w, "note_number");
  // Needs `m.id` already set: without a note number, id 42 gives "WTN-42".
  m.ref = is_present(note) ? text_of(note) : "WTN-" + m.id;
  m.producer = first_text({&field(pd, "name"), &field(pd, "business_name")}, kDash);
  m.waste = first_text({&field(wd, "waste_name")}, kDash);
  m.ewc = first_text({&field(wd, "waste_ewc")}, kDash);
  m.net_kg = _safe_float(field(td, "net_weight"));
  const Record& status = field(w, "status");
  m.status = is_present(status) ? _title_case(text_of(status)) : std::string(kDash);
  // Compared as lower-cased text, so the string "TRUE" counts as well as "true".
  m.type_label = js_lower(text_of(field(wd, "is_hazardous"))) == "true" ? "Hazardous WTN" : "WTN";
  // The transfer date wins so a movement counts on the day it happened.
  const Record& transfer_date = field(td, "transfer_date");
  // `created_at` steps in only when the transfer date is absent. One that is present but
  // unreadable leaves the record undated.
  m.date = _parse_iso_date(is_present(transfer_date) ? transfer_date : field(w, "created_at"));
  return m;
}

MovementRecord _normalize_docket(const Record& d) {
  MovementRecord m;
  m.id = field_text(d, "id");
  const Record& season_note = field(field(d, "season_ticket"), "note_number");
  std::string number = field_text(d, "docket_number");
  // A season note "S7" with docket number "12" reads "S7 / #12"; without the note it is "#12".
  m.ref = is_present(season_note) ? text_of(season_note) + " / #" + number : "#" + number;
  m.producer = first_text({&field(d, "company_name")}, kDash);
  m.waste = first_text({&field(d, "product_name")}, kDash);
  m.ewc = first_text({&field(d, "ewc_code")}, kDash);
  m.net_kg = _safe_float(field(d, "net_weight_kg"));
  const Record& status = field(d, "status");
  m.status = is_present(status) ? _title_case(text_of(status)) : std::string(kDash);
  // The label goes by `season_ticket_id`, the reference by the nested ticket's note number, so a
  // record with only the id is labelled a season ticket but keeps the short reference.
  m.type_label = is_present(field(d, "season_ticket_id")) ? "Season Ticket Docket" : "Docket";
  const Record& date_in = field(d, "date_in");
  // `date_in` takes precedence on the same terms as the transfer date above.
  m.date = _parse_iso_date(is_present(date_in) ? date_in : field(d, "created_at"));
  return m;
}

}  // namespace tarnwick
