/*
 * Turns loaded DWT records into what the list view shows: which rows appear and in what order,
 * their cell texts, the readiness button and box, and the messages around them. Filtering yields
 * positions in the loaded list, and the cell functions then take one record each. Nothing here
 * sends a request or keeps state, so each result depends on the arguments alone.
 */
#include "dwt/dwt_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/time.h"
#include "util/unicode.h"

namespace tarnwick {

// The result holds indices into `all`, not copies, so it is valid only while that vector keeps its
// contents and order.
std::vector<std::size_t> filter_dwt_records(const std::vector<DwtRecord>& all, std::string_view status_filter,
                                            bool show_all_mine, const Record& profile) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const DwtRecord& r = all[i];
    if (!show_all_mine && !_dwt_is_receiver_match(r, profile)) continue;
    const bool submitted = r.dwt_status == kDwtSubmitted;
    // Attention means everything not submitted, errors included. With statuses pending, submitted,
    // error, the attention filter keeps 0 and 2, the submitted filter keeps 1, and any other
    // filter value keeps all three.
    if (status_filter == kDwtAttention && submitted) continue;
    if (status_filter == kDwtSubmitted && !submitted) continue;
    out.push_back(i);
  }
  // A stable sort keeps records that compare equal in loaded order, so they do not swap places
  // between refreshes of the same data.
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return newest_first(all[a], all[b]); });
  return out;
}

// The order is fixed by position: dwt_shown_cells relies on the status being cell 6 and the DWT id
// cell 7.
std::array<std::string, 8> dwt_cells(const DwtRecord& r) {
  return {r.date ? fmt_ddmmyyyy(*r.date) : std::string(kDash),
          r.ref,
          r.type_label,
          r.customer,
          r.waste,
          tonnes_text(r.net_kg),
          dwt_status_label(r.dwt_status),
          r.dwt_id.empty() ? std::string(kDash) : r.dwt_id};
}

std::array<std::string, 8> dwt_shown_cells(const DwtRecord& r) {
  auto cells = dwt_cells(r);
  // Cells 0 to 5 share one length limit. Cell 6, the status label, is left whole, and the id has a
  // limit of its own.
  for (std::size_t c = 0; c < 6; ++c) cells[c] = shorten(cells[c], kDwtCellChars);
  cells[7] = shorten(cells[7], kDwtIdChars);
  return cells;
}

// The status picks the branch and the list only supplies the count: one error reads "1 Error",
// three read "3 Errors". Any status other than these two shows as ready.
ColouredText readiness_button(const Readiness& result) {
  if (result.status == "errors") {
    const std::size_t n = result.errors.size();
    return {fmt::format("\u2715  {} Error{}", n, n == 1 ? "" : "s"), "RED"};
  }
  if (result.status == "warnings") {
    const std::size_t n = result.warnings.size();
    return {fmt::format("\u26A0  {} Warning{}", n, n == 1 ? "" : "s"), "AMBER"};
  }
  return {"\u2713  Ready", "GREEN"};
}

ReadinessBox readiness_box(const DwtRecord& r, const Readiness& result) {
  ReadinessBox box;
  box.title = "DWT Readiness \u2014 " + r.ref;
  if (result.status == "ready") {
    box.information = true;
    box.text = "\u2713  This record is ready to submit to DWT.\n\nNo missing fields detected.";
    return box;
  }
  std::string& t = box.text;
  t = "Readiness check for  " + r.ref + "\n";
  if (!result.errors.empty()) {
    t += fmt::format("\nERRORS  ({} \u2014 will fail submission)", result.errors.size());
    for (const auto& e : result.errors) t += "\n  \u2717  " + e;
  }
  if (!result.warnings.empty()) {
    // List entries start with a line break and do not end with one, so this extra break is what
    // leaves a blank line between the two sections.
    if (!result.errors.empty()) t += "\n";
    t += fmt::format("\nWARNINGS  ({} \u2014 may need extra info)", result.warnings.size());
    for (const auto& w : result.warnings) t += "\n  \u26A0  " + w;
  }
  t += "\n\nEdit this WTN/docket on the Tarnwick website to fix these issues.";
  return box;
}

bool dwt_can_flag(const DwtRecord& r) { return r.dwt_status == "submitted" || r.dwt_status == "error"; }

std::string dwt_flag_question(const DwtRecord& r) {
  return "Flag " + r.ref +
         " for resubmission? It will be picked up by the next Submit Now / scheduled auto-submit run.";
}

std::string dwt_flag_error(std::string_view error) { return "Failed to flag record:\n" + std::string(error); }

std::string dwt_summary(std::size_t shown, std::size_t loaded) {
  return fmt::format("{} of {} loaded record(s)", shown, loaded);
}

// A non-zero `loaded` means records exist but the filter hid them all; zero means there were none
// to filter.
std::string_view dwt_empty_text(std::size_t loaded) {
  return loaded ? "Nothing needs attention \u2014 everything is submitted."
                : "No DWT-eligible records found for your account yet.";
}

}  // namespace tarnwick
