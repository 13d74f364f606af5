/*
 * Reads a CSV file into a short sample and derives from it the texts for choosing which column
 * feeds which field. Loading goes from file to bytes to parsed records, drops the skipped rows
 * and, when hints are given, a detected header, then keeps up to three data rows. Failures come
 * back as a problem code that is turned into a message box, not as a sample. The column entries,
 * the selection and the previews then work on the finished sample alone.
 */
#include "settings_page/column_mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "settings_page/settings_form.h"
#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// The first `n` code points of UTF-8 text, and whether anything was cut.
std::pair<std::string, bool> first_chars(std::string_view text, size_t n) {
  // Cut by code points, not bytes, so a multi-byte character is never split.
  const std::u32string cps = to_u32(text);
  if (cps.size() <= n) return {std::string(text), false};
  return {to_utf8(std::u32string_view(cps).substr(0, n)), true};
}

// A number as the weight rule reads one (thousands commas allowed).
bool is_number_cell(std::string_view cell) {
  // Commas are removed wherever they stand: "1,250.5" is tested as "1250.5". A cell of commas
  // alone becomes empty and is no number.
  std::string t(trim_ws_view(cell));
  std::erase(t, ',');
  return !t.empty() && is_decimal_number(t);
}

// The result is a view into `row`, which must outlive it. A negative column or one past a short
// row's end reads as an empty cell.
std::string_view cell_at(const CsvRow& row, int c) {
  return c >= 0 && static_cast<size_t>(c) < row.size() ? trim_ws_view(row[static_cast<size_t>(c)])
                                                       : std::string_view();
}

// Letters and digits only, lower case: "Vehicle Reg." and "vehicle_reg" meet.
std::string name_key(std::string_view text) {
  std::string out;
  for (char32_t cp : to_u32(js_lower(text)))
    if (is_letter_or_digit(cp)) append_utf8(out, cp);
  return out;
}

// The names a weighbridge export's header gives the mapping's fields.
bool is_field_name(std::string_view cell) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const FieldDef& d : kFieldDefs) {
      n.push_back(name_key(d.label));
      // Each part of a two-part label ("Haulier/Carrier", "Comments/Notes").
      const std::string label(d.label);
      // "Haulier/Carrier" gives "haulier" on the first pass and "carrier" on the second, besides
      // the joined key of the whole label pushed above.
      for (size_t from = 0;;) {
        const size_t slash = label.find('/', from);
        n.push_back(
            name_key(label.substr(from, slash == std::string::npos ? std::string::npos : slash - from)));
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
    }
    // These are compared with name_key's output as they stand, so an added name must be lower case
    // with letters and digits only, or it can never match.
    for (const char* extra :
         {"ticket", "ticketno", "ticketnumber", "net",     "gross",        "tare",    "weight",  "date",
          "time",   "customer", "company",      "reg",     "registration", "vehicle", "product", "waste",
          "ewc",    "notes",    "haulier",      "carrier", "consignee",    "receiver"})
      n.push_back(extra);
    return n;
  }();
  const std::string k = name_key(cell);
  return !k.empty() && std::find(names.begin(), names.end(), k) != names.end();
}

}  // namespace

// Tries three signs in turn: text in the hinted weight columns with numbers below, text over any
// column of numbers, and at least two cells that are field names. With no rows below there is
// nothing to compare, so a lone row counts as data.
bool looks_like_header(const CsvRow& first, const std::vector<CsvRow>& next, const HeaderHints& hints) {
  if (next.empty()) return false;
  const auto number_below = [&](int c) {
    return std::any_of(next.begin(), next.end(),
                       [&](const CsvRow& r) { return is_number_cell(cell_at(r, c)); });
  };
  // Weights: every weight column the first row has is text, and numbers follow.
  bool weights_seen = false, weights_text = true, numbers_follow = false;
  for (int c : hints.weight_columns) {
    const std::string_view cell = cell_at(first, c);
    // A blank cell says nothing either way, so that column is left out of the test.
    if (cell.empty()) continue;
    weights_seen = true;
    if (is_number_cell(cell)) weights_text = false;
    if (number_below(c)) numbers_follow = true;
  }
  if (weights_seen && weights_text && numbers_follow) return true;

  // Past the weight test, one numeric cell is enough to treat the row as data.
  const bool any_number =
      std::any_of(first.begin(), first.end(), [](const std::string& c) { return is_number_cell(c); });
  if (any_number) return false;
  // Text over a column of numbers.
  for (int c = 0; c < static_cast<int>(first.size()); ++c) {
    if (cell_at(first, c).empty()) continue;
    // Blank cells are tolerated here, so a wholly blank column passes too; number_below then
    // demands at least one real number.
    const bool all_numbers = std::all_of(next.begin(), next.end(), [&](const CsvRow& r) {
      const std::string_view v = cell_at(r, c);
      return v.empty() || is_number_cell(v);
    });
    if (all_numbers && number_below(c)) return true;
  }
  // The fields' own names.
  return std::count_if(first.begin(), first.end(), [](const std::string& c) { return is_field_name(c); }) >=
         2;
}

SampleLoad sample_from_bytes(std::string_view bytes, int skip_rows, std::string file_name,
                             const std::optional<HeaderHints>& hints) {
  SampleLoad out;
  SampleCsv s;
  s.file_name = std::move(file_name);
  const size_t skip = skip_rows > 0 ? static_cast<size_t>(skip_rows) : 0;
  size_t seen = 0;
  CsvRow last_skipped;
  // The first four remaining rows are kept (one more than a sample needs, in
  // case the first is a header); the rest are counted as they pass. The column
  // count is kept with and without the first row.
  std::vector<CsvRow> kept;
  int cols_after_first = 0;
  size_t first_record = 0;  // records up to and including the first remaining row
  try {
    parse_csv(decode_csv_bytes(bytes), [&](CsvRow& r) {
      // `seen` counts blank records as well, so skip_rows refers to positions in the file, not to
      // data rows. Only the last skipped row is remembered, as the likely column names.
      if (seen++ < skip) {
        last_skipped = std::move(r);
        return;
      }
      if (is_blank_record(r)) return;
      // With two blank records above it, the first remaining row is record 3, and first_record
      // becomes 3.
      if (++s.row_count == 1) first_record = seen;
      const int cells = static_cast<int>(r.size());
      s.col_count = std::max(s.col_count, cells);
      if (s.row_count > 1) cols_after_first = std::max(cols_after_first, cells);
      // The move empties r, so it comes after its cells are counted.
      if (kept.size() < 4) kept.push_back(std::move(r));
    });
  } catch (const std::exception& e) {
    out.problem = SampleProblem::unparsable;
    out.detail = e.what();
    return out;
  }
  // Detection runs only when no rows are skipped already, so a skip count that was set is not
  // overruled.
  if (skip == 0 && hints && !kept.empty() &&
      looks_like_header(kept.front(), std::vector<CsvRow>(kept.begin() + 1, kept.end()), *hints)) {
    last_skipped = std::move(kept.front());
    kept.erase(kept.begin());
    --s.row_count;
    // A header wider than the data no longer counts: 12 header cells over rows of 10 give 10
    // columns.
    s.col_count = cols_after_first;
    s.header_skipped = true;
    s.skip_rows = static_cast<int>(first_record);  // blank lines above the header included
  }
  if (s.row_count == 0) {
    out.problem = SampleProblem::empty;
    return out;
  }
  if (kept.size() > 3) kept.resize(3);
  s.rows = std::move(kept);
  // Names come from the last skipped row if it has text. Otherwise the first data row serves as
  // names, and the preview starts at the second so as not to repeat it.
  if (!is_blank_record(last_skipped) && !last_skipped.empty()) {
    s.names = std::move(last_skipped);
    s.preview_from = 0;
  } else {
    s.names = s.rows.front();
    s.preview_from = 1;
  }
  out.sample = std::move(s);
  return out;
}

SampleLoad load_sample_csv(const std::filesystem::path& path, int skip_rows,
                           const std::optional<HeaderHints>& hints) {
  std::string bytes;
  {
    std::error_code ec;
    // On Linux a folder can be opened as a stream and fails only when read, so it is refused
    // beforehand.
    if (std::filesystem::is_directory(path, ec)) return {std::nullopt, SampleProblem::unreadable, {}};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, SampleProblem::unreadable, {}};
    std::ostringstream buf;
    buf << in.rdbuf();
    // Tests `in`, not `buf`: copying an empty file sets the fail bit on buf only, and such a file
    // should go on to the parser.
    if (in.bad()) return {std::nullopt, SampleProblem::unreadable, {}};
    bytes = std::move(buf).str();
  }
  const auto name = path.filename().u8string();
  return sample_from_bytes(bytes, skip_rows, std::string(name.begin(), name.end()), hints);
}

SampleBox sample_problem_box(const SampleLoad& load) {
  switch (load.problem) {
    case SampleProblem::unreadable:
      return {"error", "CSV Error", "Could not read the file — unsupported encoding."};
    case SampleProblem::unparsable:
      return {"error", "CSV Error", "Could not parse CSV:\n" + load.detail};
    case SampleProblem::empty:
      return {"warning", "Empty CSV", "No data rows found after skipping the specified number of rows."};
    case SampleProblem::none:
      break;
  }
  return {};
}

std::string header_skipped_text(int skip_rows) {
  return fmt::format("First row looks like a header — Skip rows set to {}.", skip_rows);
}

std::string sample_status_text(const SampleCsv& sample) {
  return fmt::format("✓  {} columns, {} data row(s) — {}", sample.col_count, sample.row_count,
                     sample.file_name);
}

std::string column_entry(int index, const CsvRow& header) {
  std::string name;
  if (index >= 0 && static_cast<size_t>(index) < header.size())
    name = trim_ws(header[static_cast<size_t>(index)]);
  if (name.empty()) return std::to_string(index);
  auto [cut, was_cut] = first_chars(name, kEntryNameChars);
  if (was_cut) cut += "…";
  return fmt::format("{} — {}", index, cut);
}

std::vector<std::string> column_entries(const SampleCsv& sample) {
  // The leading blank entry means no column, so column i stands at position i + 1.
  std::vector<std::string> out{""};
  for (int i = 0; i < sample.col_count; ++i) out.push_back(column_entry(i, sample.names));
  return out;
}

// The box's own text wins over the saved value, but each must lie within the sample. With 8
// columns, a typed 9 and a saved 4 give 4; a saved -1 is never chosen.
std::optional<int> select_column(std::string_view combo_text, const Record& saved_value, int col_count) {
  const auto in_sample = [col_count](int c) { return c >= 0 && c < col_count; };
  if (const auto own = read_column_text(combo_text); own && in_sample(*own)) return own;
  if (const auto saved = saved_column(saved_value); saved && in_sample(*saved)) return saved;
  return std::nullopt;
}

std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value) {
  return sample_preview(sample_rows, value, 1);
}

std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value, size_t first) {
  if (trim_ws_view(value).empty() || sample_rows.empty()) return std::string(kNoPreview);
  const auto col = column_of_text(value);
  if (!col) return std::string(kNoPreview);
  std::string out;
  // Looks at no more than two rows from `first`. A blank or missing cell is passed over without
  // trying a later row, so the preview may hold one value.
  for (size_t r = first; r < sample_rows.size() && r < first + 2; ++r) {
    const CsvRow& row = sample_rows[r];
    if (static_cast<size_t>(*col) >= row.size()) continue;
    const std::string cell = trim_ws(row[static_cast<size_t>(*col)]);
    if (cell.empty()) continue;
    if (!out.empty()) out += "  ·  ";
    out += first_chars(cell, kPreviewChars).first;
  }
  return out.empty() ? std::string(kNoPreview) : out;
}

}  // namespace tarnwick
