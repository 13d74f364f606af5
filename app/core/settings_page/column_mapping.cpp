/*
 * Turns a sample CSV into the texts the column mapping shows. load_sample_csv reads the bytes and
 * hands them to sample_from_bytes, which gives either a sample or a problem that
 * sample_problem_box puts into words. The first kept row names the combo box entries, and the next
 * two feed sample_preview. Nothing is remembered between calls. Combo texts are read back by the
 * parsers in settings_form.cpp, so column_entry has to keep the number in front of the " — " they
 * split at.
 */
#include "settings_page/column_mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "settings_page/settings_form.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// The first `n` code points of UTF-8 text, and whether anything was cut.
std::pair<std::string, bool> first_chars(std::string_view text, size_t n) {
  // Cutting by code points rather than bytes keeps a multi-byte character from being split into
  // invalid UTF-8.
  const std::u32string cps = to_u32(text);
  if (cps.size() <= n) return {std::string(text), false};
  return {to_utf8(std::u32string_view(cps).substr(0, n)), true};
}

}  // namespace

SampleLoad sample_from_bytes(std::string_view bytes, int skip_rows, std::string file_name) {
  SampleLoad out;
  SampleCsv s;
  s.file_name = std::move(file_name);
  const size_t skip = skip_rows > 0 ? static_cast<size_t>(skip_rows) : 0;
  size_t seen = 0;
  try {
    // Only three rows are kept; the rest are counted as they pass.
    parse_csv(decode_csv_bytes(bytes), [&](CsvRow& r) {
      // The count goes up before the blank test, so blank records use up the skip too: with skip
      // 2, a title line and a blank line are both dropped and the third record becomes the header.
      if (seen++ < skip || is_blank_record(r)) return;
      ++s.row_count;
      // Must run before the move below empties r. Rows that are not kept still widen the count, so
      // a long row far down adds its columns to the combo boxes.
      s.col_count = std::max(s.col_count, static_cast<int>(r.size()));
      if (s.rows.size() < 3) s.rows.push_back(std::move(r));
    });
  } catch (const std::exception& e) {
    // The half-filled s is dropped here, so rows parsed before the failure do not reach the
    // caller.
    out.problem = SampleProblem::unparsable;
    out.detail = e.what();
    return out;
  }
  if (s.row_count == 0) {
    out.problem = SampleProblem::empty;
    return out;
  }
  out.sample = std::move(s);
  return out;
}

SampleLoad load_sample_csv(const std::filesystem::path& path, int skip_rows) {
  std::string bytes;
  {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {std::nullopt, SampleProblem::unreadable, {}};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, SampleProblem::unreadable, {}};
    std::ostringstream buf;
    // An empty file sets the fail bit on buf, not on in, so it goes on as empty bytes for
    // sample_from_bytes to judge.
    buf << in.rdbuf();
    if (in.bad()) return {std::nullopt, SampleProblem::unreadable, {}};
    bytes = std::move(buf).str();
  }
  const auto name = path.filename().u8string();
  return sample_from_bytes(bytes, skip_rows, std::string(name.begin(), name.end()));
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

std::string sample_status_text(const SampleCsv& sample) {
  return fmt::format("✓  {} columns, {} data row(s) — {}", sample.col_count, sample.row_count,
                     sample.file_name);
}

std::string column_entry(int index, const CsvRow& header) {
  std::string name;
  if (index >= 0 && static_cast<size_t>(index) < header.size())
    name = trim_ws(header[static_cast<size_t>(index)]);
  // A bare number still reads back as a column, since read_column_text takes the whole text when
  // there is no separator.
  if (name.empty()) return std::to_string(index);
  auto [cut, was_cut] = first_chars(name, kEntryNameChars);
  if (was_cut) cut += "…";
  return fmt::format("{} — {}", index, cut);
}

std::vector<std::string> column_entries(const SampleCsv& sample) {
  std::vector<std::string> out{""};
  static const CsvRow kNoHeader;
  const CsvRow& header = sample.rows.empty() ? kNoHeader : sample.rows.front();
  // Runs to the widest row, not the header's length: a header of 3 cells with col_count 5 gives
  // "3" and "4" as the last entries.
  for (int i = 0; i < sample.col_count; ++i) out.push_back(column_entry(i, header));
  return out;
}

std::optional<int> select_column(std::string_view combo_text, const Record& saved_value, int col_count) {
  const auto in_sample = [col_count](int c) { return c >= 0 && c < col_count; };
  // With 5 columns, "7 — Net" lies outside the sample, so a saved 3 is tried next and selected.
  if (const auto own = read_column_text(combo_text); own && in_sample(*own)) return own;
  if (const auto saved = saved_column(saved_value); saved && in_sample(*saved)) return saved;
  return std::nullopt;
}

std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value) {
  if (trim_ws_view(value).empty() || sample_rows.empty()) return std::string(kNoPreview);
  const auto col = column_of_text(value);
  if (!col) return std::string(kNoPreview);
  std::string out;
  // Row 0 is the header and supplies no preview text. Rows too short for the column and blank
  // cells are passed over, so a single usable cell appears without a separator.
  for (size_t r = 1; r < sample_rows.size() && r < 3; ++r) {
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
