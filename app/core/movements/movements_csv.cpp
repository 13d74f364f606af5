#include "movements/movements_csv.h"

#include "util/time.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// What a spreadsheet drops before it looks for a formula: white space (no-break
// and the other Unicode spaces included) and the invisible zero-width marks.
bool skipped_before_formula(char32_t cp) {
  return is_unicode_space(cp) || cp == U'\u200B' || cp == U'\u2060' || cp == U'\uFEFF';
}

}  // namespace

std::string neutralise_formula(std::string_view text) {
  if (text.empty()) return std::string(text);
  // A tab or CR first is itself a trigger (some programs read it as a formula start).
  if (text.front() == '\t' || text.front() == '\r') return "'" + std::string(text);
  const std::u32string cps = to_u32(text);
  for (char32_t cp : cps) {
    if (skipped_before_formula(cp)) continue;
    if (cp == U'=' || cp == U'+' || cp == U'-' || cp == U'@') return "'" + std::string(text);
    break;
  }
  return std::string(text);
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // The text 5" pipe, long comes out as "5"" pipe, long".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string movements_csv(const MovementList& list, const std::vector<std::size_t>& shown) {
  constexpr std::size_t kTonnesColumn = 5;
  std::string out(kUtf8Bom);
  auto end_row = [&out] { out += "\r\n"; };
  for (std::size_t c = 0; c < kMvCols.size(); ++c) {
    if (c) out += ',';
    out += csv_field(neutralise_formula(kMvCols[c].header));
  }
  end_row();
  for (std::size_t i : shown) {
    const MovementRecord& m = list.records().at(i);
    std::array<std::string, 8> cells = movement_cells(m);
    // The date cell is overwritten because the file needs the ISO form, with nothing in place of
    // an unknown date.
    cells[0] = m.date ? fmt_iso_date(*m.date) : std::string();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c) out += ',';
      // Tonnes skip both steps, so a leading minus gets no apostrophe and the cell stays a number.
      out += c == kTonnesColumn ? cells[c] : csv_field(neutralise_formula(cells[c]));
    }
    end_row();
  }
  return out;
}

std::string movements_csv_file_name(year_month_day today) {
  return "waste-movements-" + fmt_iso_date(today) + ".csv";
}

}  // namespace tarnwick
