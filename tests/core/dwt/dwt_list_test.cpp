/*
 * Checks the logic and wording behind a list of DWT records: which records are shown and in what
 * order, how their cells are filled and cut, and the texts for readiness, flagging, totals and an
 * empty list. The functions under test are called directly with records built in memory and their
 * results compared with literals. The tests share no state; each gets its records from one builder
 * and overrides only the fields it is about.
 */
#include "dwt/dwt_list.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono;

namespace {

// Fills a complete record so that a test names only what it varies. The ref is derived from the
// id, so "x" gives "WTN-x", the form expected in the cells and messages below.
DwtRecord rec(std::string id, std::optional<year_month_day> date, std::string status,
              std::string consignee = "Tip Site") {
  DwtRecord r;
  r.kind = r.source = "wtn";
  r.id = std::move(id);
  r.ref = "WTN-" + r.id;
  r.customer = "Producer Ltd";
  r.consignee_name = std::move(consignee);
  r.waste = "Soil";
  r.net_kg = 1000;
  r.dwt_status = std::move(status);
  r.type_label = "WTN";
  r.date = date;
  return r;
}

// The filter returns positions, not records, so they must be looked up in the same vector that was
// filtered. Order is kept, which lets one comparison check both selection and sorting.
std::vector<std::string> ids(const std::vector<DwtRecord>& all, const std::vector<size_t>& shown) {
  std::vector<std::string> out;
  for (size_t i : shown) out.push_back(all[i].id);
  return out;
}

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

}  // namespace

TEST(DwtListTest, StatusFilterAndReceiverMatch) {
  // Newest dates come first and undated d comes last. Dates are shared on purpose: c and e on 3
  // March, f and g on 4 March, and in both pairs the later entry is expected first.
  const std::vector<DwtRecord> all = {
      rec("a", ymd(2025, 3, 1), "pending"),
      rec("b", ymd(2025, 3, 2), "submitted"),
      rec("c", ymd(2025, 3, 3), "pending_resubmission"),
      rec("d", std::nullopt, "error"),
      rec("e", ymd(2025, 3, 3), "queued"),
      rec("f", ymd(2025, 3, 4), "pending", "Other Company"),
      rec("g", ymd(2025, 3, 4), "submitted", "Other Company"),
  };
  // The padded, lower-case name must still match the consignee "Tip Site", so the comparison has
  // to ignore case and surrounding spaces.
  const Record profile = {{"company_name", " tip site "}, {"waste_license_no", ""}};
  struct Case {
    const char* filter;
    // When true, the receiver match is skipped: under "attention", f appears although its
    // consignee is "Other Company".
    bool all_mine;
    Record profile;
    std::vector<std::string> want;
  };
  // "attention" leaves out only the submitted records, so "error" and "queued" count as needing
  // attention too.
  const Case cases[] = {
      {"attention", false, profile, {"e", "c", "a", "d"}},
      {"submitted", false, profile, {"b"}},
      {"", false, profile, {"e", "c", "b", "a", "d"}},
      {"attention", true, profile, {"f", "e", "c", "a", "d"}},
      {"", true, profile, {"g", "f", "e", "c", "b", "a", "d"}},
      // An unloaded profile keeps everything.
      {"", false, Record::object(), {"g", "f", "e", "c", "b", "a", "d"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(all, filter_dwt_records(all, c.filter, c.all_mine, c.profile)), c.want)
        << c.filter << " " << c.all_mine;
}

TEST(DwtListTest, CellsAreCutAndLabelled) {
  DwtRecord r = rec("x", ymd(2025, 3, 5), "pending_resubmission");
  r.customer = "A very long customer name that goes on";
  // Weight is held in kilograms and shown in thousands with three decimals, so 7250 becomes
  // "7.250".
  r.net_kg = 7250;
  r.dwt_id = "DWT-0123456789ABCDEFGH";
  // In full for readers; drawn cut, and a cut text ends in "…" (never cut bare).
  EXPECT_EQ(dwt_cells(r), (std::array<std::string, 8>{
                              "05/03/2025", "WTN-x", "WTN", "A very long customer name that goes on", "Soil",
                              "7.250", "Edited - Resubmit", "DWT-0123456789ABCDEFGH"}));
  // The customer keeps 22 characters and the DWT id 16 before the ellipsis; the other cells here
  // match the full version.
  EXPECT_EQ(dwt_shown_cells(r),
            (std::array<std::string, 8>{"05/03/2025", "WTN-x", "WTN", "A very long customer n\u2026", "Soil",
                                        "7.250", "Edited - Resubmit", "DWT-0123456789AB\u2026"}));
  // The boundary case: a text of exactly 22 characters is left whole, with no ellipsis.
  r.customer = "Exactly twenty-two chr";
  EXPECT_EQ(dwt_shown_cells(r)[3], "Exactly twenty-two chr");
  r.dwt_id.clear();
  r.date.reset();
  // A status without a label of its own is shown as it is, while a missing date or id becomes a
  // dash.
  r.dwt_status = "queued";
  const auto cells = dwt_cells(r);
  EXPECT_EQ(cells[0], "\u2014");
  EXPECT_EQ(cells[6], "queued");
  EXPECT_EQ(cells[7], "\u2014");
}

TEST(DwtListTest, ReadinessButtonTexts) {
  struct Case {
    Readiness r;
    ColouredText want;
  };
  // The button counts only the list that matches its status: one error plus one warning reads "1
  // Error". The noun is singular for one and plural above that.
  const Case cases[] = {
      {{"ready", {}, {}}, {"\u2713  Ready", "GREEN"}},
      {{"warnings", {}, {"w"}}, {"\u26A0  1 Warning", "AMBER"}},
      {{"warnings", {}, {"w", "v"}}, {"\u26A0  2 Warnings", "AMBER"}},
      {{"errors", {"a"}, {"w"}}, {"\u2715  1 Error", "RED"}},
      {{"errors", {"a", "b", "c"}, {}}, {"\u2715  3 Errors", "RED"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readiness_button(c.r), c.want) << c.want.text;
}

TEST(DwtListTest, ReadinessBoxTexts) {
  const DwtRecord r = rec("x", std::nullopt, "pending");
  const ReadinessBox ready = readiness_box(r, {"ready", {}, {}});
  EXPECT_TRUE(ready.information);
  EXPECT_EQ(ready.title, "DWT Readiness \u2014 WTN-x");
  EXPECT_EQ(ready.text, "\u2713  This record is ready to submit to DWT.\n\nNo missing fields detected.");

  // Errors are listed before warnings, each heading carrying its own count. The cross here is
  // U+2717, while the button uses U+2715, so the two texts can't share one literal.
  const ReadinessBox both = readiness_box(r, {"errors", {"E1", "E2"}, {"W1"}});
  EXPECT_FALSE(both.information);
  EXPECT_EQ(both.text,
            "Readiness check for  WTN-x\n\n"
            "ERRORS  (2 \u2014 will fail submission)\n  \u2717  E1\n  \u2717  E2\n\n"
            "WARNINGS  (1 \u2014 may need extra info)\n  \u26A0  W1\n\n"
            "Edit this WTN/docket on the Tarnwick website to fix these issues.");
  // A section with no entries disappears along with its heading, but the closing advice stays.
  EXPECT_EQ(readiness_box(r, {"warnings", {}, {"W1"}}).text,
            "Readiness check for  WTN-x\n\n"
            "WARNINGS  (1 \u2014 may need extra info)\n  \u26A0  W1\n\n"
            "Edit this WTN/docket on the Tarnwick website to fix these issues.");
  EXPECT_EQ(readiness_box(r, {"errors", {"E1"}, {}}).text,
            "Readiness check for  WTN-x\n\n"
            "ERRORS  (1 \u2014 will fail submission)\n  \u2717  E1\n\n"
            "Edit this WTN/docket on the Tarnwick website to fix these issues.");
}

TEST(DwtListTest, FlagOnlySubmittedOrFailed) {
  // Records still waiting to be sent can't be flagged; only "submitted" and "error" can.
  const std::pair<const char*, bool> cases[] = {{"submitted", true},
                                                {"error", true},
                                                {"pending", false},
                                                {"pending_resubmission", false},
                                                {"queued", false}};
  for (auto [status, want] : cases) EXPECT_EQ(dwt_can_flag(rec("x", std::nullopt, status)), want) << status;
  EXPECT_EQ(dwt_flag_question(rec("x", std::nullopt, "submitted")),
            "Flag WTN-x for resubmission? It will be picked up by the next Submit Now / scheduled "
            "auto-submit run.");
  EXPECT_EQ(dwt_flag_error("denied"), "Failed to flag record:\ndenied");
}

TEST(DwtListTest, SummaryAndEmptyTexts) {
  EXPECT_EQ(dwt_summary(3, 40), "3 of 40 loaded record(s)");
  // The count separates two reasons for an empty view: with 2 everything is submitted, with 0
  // there are no records at all.
  EXPECT_EQ(dwt_empty_text(2), "Nothing needs attention \u2014 everything is submitted.");
  EXPECT_EQ(dwt_empty_text(0), "No DWT-eligible records found for your account yet.");
}
