#pragma once
// The sample CSV behind the column mapping: reading it, the combo box entries
// it offers, which entry each field selects, and the preview of a column.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_watch/csv.h"
#include "records.h"

namespace tarnwick {

// A sample after its skipped and blank records were dropped.
struct SampleCsv {
  int col_count = 0;         // _csv_col_count: the longest remaining row's cells
  std::vector<CsvRow> rows;  // _csv_data_rows: the first three remaining rows
  size_t row_count = 0;      // every remaining row
  std::string file_name;     // without its folder
  // The row that names the columns: the last skipped record when one was
  // skipped and it is not blank (the header line above the data), otherwise
  // the first remaining row, which is then not previewed.
  CsvRow names;
  size_t preview_from = 1;  // the first of `rows` that the previews show
  // With no rows to skip, the first row looked like a header and was skipped
  // as if the skip count were skip_rows (1, or more with blank lines above it).
  bool header_skipped = false;
  int skip_rows = 0;
};

// What tells a header row from a weighing.
struct HeaderHints {
  std::vector<int> weight_columns;  // where the mapping expects weights (net, tare, gross)
};

// Whether `first` is a header above the data rows `next` (the rows after it):
//  - where the mapping expects weights, its cells are text, not numbers, while
//    the rows below hold numbers there; or
//  - it holds no number at all, and some column that is a number in every row
//    below holds text in it; or
//  - it holds no number and at least two of its cells are names of the
//    mapping's fields (e.g. "Ticket", "Net Weight", "Vehicle Reg").
// With no row below there is nothing to compare: false.
bool looks_like_header(const CsvRow& first, const std::vector<CsvRow>& next, const HeaderHints& hints);
// "First row looks like a header — Skip rows set to 1."
std::string header_skipped_text(int skip_rows);

enum class SampleProblem { none, unreadable, unparsable, empty };

struct SampleLoad {
  std::optional<SampleCsv> sample;
  SampleProblem problem = SampleProblem::none;
  std::string detail;  // the parser's failure text, for SampleProblem::unparsable
};

// Decodes (UTF-8, Windows-1252, ISO-8859-1), splits by the CSV rules and drops
// the first `skip_rows` records (none when negative), then the blank ones.
// With `hints` and no rows to skip, a first row that looks like a header
// (looks_like_header) is skipped too and header_skipped says so.
SampleLoad sample_from_bytes(std::string_view bytes, int skip_rows, std::string file_name,
                             const std::optional<HeaderHints>& hints = std::nullopt);
// The same for a file; a file that cannot be read gives SampleProblem::unreadable.
SampleLoad load_sample_csv(const std::filesystem::path& path, int skip_rows,
                           const std::optional<HeaderHints>& hints = std::nullopt);

// The box for a problem: its kind ("error" or "warning"), title and text.
struct SampleBox {
  std::string kind, title, text;
};
SampleBox sample_problem_box(const SampleLoad& load);

// "✓  {columns} columns, {rows} data row(s) — {file}".
std::string sample_status_text(const SampleCsv& sample);
inline constexpr std::string_view kNoSampleStatus =
    "No sample loaded — column index numbers can still be typed manually.";

// Column entry i: "{i} — {name}" with the header cell's trimmed text cut to 22
// characters plus "…", or just "{i}" when the header row has no text there.
std::string column_entry(int index, const CsvRow& header);
inline constexpr size_t kEntryNameChars = 22;
// The empty entry, then one per column of the sample, named from its names row.
std::vector<std::string> column_entries(const SampleCsv& sample);

// Which column a combo box selects after a sample loads: its own column when
// that lies in the sample, else the saved column when that is 0 or more and
// lies in the sample; nullopt selects the empty entry.
std::optional<int> select_column(std::string_view combo_text, const Record& saved_value, int col_count);

// The sample label of a field whose combo box holds `value`: the column's
// cells in the second and third sample rows, trimmed, cut to 30 characters,
// joined by "  ·  "; "—" when there are none or there is no sample.
std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value);
// The same from the two rows that begin at `first` (0 when the names row was skipped).
std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value, size_t first);
inline constexpr size_t kPreviewChars = 30;
inline constexpr std::string_view kNoPreview = "—";

}  // namespace tarnwick
