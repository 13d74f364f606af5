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
};

enum class SampleProblem { none, unreadable, unparsable, empty };

struct SampleLoad {
  std::optional<SampleCsv> sample;
  SampleProblem problem = SampleProblem::none;
  std::string detail;  // the parser's failure text, for SampleProblem::unparsable
};

// Decodes (UTF-8, Windows-1252, ISO-8859-1), splits by the CSV rules and drops
// the first `skip_rows` records (none when negative), then the blank ones.
SampleLoad sample_from_bytes(std::string_view bytes, int skip_rows, std::string file_name);
// The same for a file; a file that cannot be read gives SampleProblem::unreadable.
SampleLoad load_sample_csv(const std::filesystem::path& path, int skip_rows);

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
// The empty entry, then one per column of the sample, named from its first row.
std::vector<std::string> column_entries(const SampleCsv& sample);

// Which column a combo box selects after a sample loads: its own column when
// that lies in the sample, else the saved column when that is 0 or more and
// lies in the sample; nullopt selects the empty entry.
std::optional<int> select_column(std::string_view combo_text, const Record& saved_value, int col_count);

// The sample label of a field whose combo box holds `value`: the column's
// cells in the second and third sample rows, trimmed, cut to 30 characters,
// joined by "  ·  "; "—" when there are none or there is no sample.
std::string sample_preview(const std::vector<CsvRow>& sample_rows, std::string_view value);
inline constexpr size_t kPreviewChars = 30;
inline constexpr std::string_view kNoPreview = "—";

}  // namespace tarnwick
