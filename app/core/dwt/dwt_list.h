#pragma once
// The DWT Submit page's table: which records the filters keep, the cells of a
// row, the readiness button and box, and the texts of the resubmission flag. Pure.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dwt/readiness.h"
#include "dwt/run_report.h"
#include "movements/movement_list.h"
#include "records.h"

namespace tarnwick {

// _dwt_status_filter values.
inline constexpr std::string_view kDwtAttention = "attention";
inline constexpr std::string_view kDwtSubmitted = "submitted";
inline constexpr std::string_view kDwtAllStatuses = "";

// Indices of the records shown, newest first: the receiver match against the
// profile unless show_all_mine, then the status filter.
std::vector<std::size_t> filter_dwt_records(const std::vector<DwtRecord>& all, std::string_view status_filter,
                                            bool show_all_mine, const Record& profile);

// _DWT_COLS (the "Actions" column follows without a fixed width).
inline constexpr std::array<ColumnDef, 9> kDwtCols{{
    {"Date", 82},
    {"Reference", 120},
    {"Type", 70},
    {"Customer", 150},
    {"Waste", 130},
    {"Net (t)", 64},
    {"DWT Status", 110},
    {"DWT ID", 110},
    {"Readiness", 110},
}};
inline constexpr std::size_t kDwtCellChars = 22;
inline constexpr std::size_t kDwtIdChars = 16;

// The eight text cells in column order, in full (read by screen readers).
std::array<std::string, 8> dwt_cells(const DwtRecord& r);
// The same cells as the table draws them: the first six cut to kDwtCellChars
// characters, the DWT ID to kDwtIdChars, a cut one ending in "…".
std::array<std::string, 8> dwt_shown_cells(const DwtRecord& r);

// "✓  Ready" / "⚠  n Warning(s)" / "✕  n Error(s)" and its colour.
ColouredText readiness_button(const Readiness& result);

// The readiness message box: information for a ready record, else a warning.
struct ReadinessBox {
  bool information = false;
  std::string title, text;
};
ReadinessBox readiness_box(const DwtRecord& r, const Readiness& result);

// Submitted and failed records can be flagged for another submission.
bool dwt_can_flag(const DwtRecord& r);
inline constexpr std::string_view kDwtFlagTitle = "Flag for Resubmit";
std::string dwt_flag_question(const DwtRecord& r);
std::string dwt_flag_error(std::string_view error);

// "3 of 40 loaded record(s)".
std::string dwt_summary(std::size_t shown, std::size_t loaded);
std::string_view dwt_empty_text(std::size_t loaded);
inline constexpr std::string_view kDwtNotLoaded = "Click \u21BA Refresh to load DWT records.";
inline constexpr std::string_view kDwtLoadError = "Error loading DWT records: ";

}  // namespace tarnwick
