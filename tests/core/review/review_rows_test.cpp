/*
 * Checks how rows waiting for review are sorted into groups and shown. Each row is a loose JSON
 * record whose status, template and validation result together decide its category, its badge and
 * which bulk actions include it. Those decisions are separate predicates, so one table tests them
 * all on the same row to pin down where they differ. Further tests cover repeated ticket ids, the
 * shortening of cells, the lookups between template ids and names, and counts over a whole list.
 */
#include "review/review_rows.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::review;

namespace {

// The fields are passed as records rather than strings so that a case can hold null as well as
// text. Both null and an empty template id mean that the row has no template.
Record row(Record status, Record template_id, Record validation, Record mapped = Record::object()) {
  return Record{{"id", "r"},
                {"status", std::move(status)},
                {"template_id", std::move(template_id)},
                {"validation_status", std::move(validation)},
                {"mapped_data", std::move(mapped)}};
}

Record with_ticket(const std::string& t) { return row("staged", nullptr, "valid", {{"ticket_id", t}}); }

}  // namespace

TEST(ReviewRows, CategoryBadgeAndRowSets) {
  struct Case {
    Record r;
    std::string category, badge, color;
    bool unmatched, ready_with, ready_without, clearable;
  };
  // A finished status settles the category first; after that the template alone does. The badge is
  // stricter than readiness: anything but "valid" shows as invalid, yet only "invalid" itself
  // keeps a row from being ready. A staged row with "warnings" therefore has a red badge and can
  // still go ahead. Clearable rows are the invalid ones that are not finished, with or without a
  // template.
  const Case cases[] = {
      {row("imported", "T", "valid"), "processed", "✓ Done", "GREEN", false, false, false, false},
      // only "processed" keeps a row out of matching; the listing never holds imported rows anyway
      {row("imported", nullptr, "valid"), "processed", "✓ Done", "GREEN", true, false, false, false},
      {row("processed", nullptr, "invalid"), "processed", "✓ Done", "GREEN", false, false, false, false},
      {row("staged", "T", "valid"), "matched", "✓ Matched", "GREEN", false, true, false, false},
      {row("approved", "T", "invalid"), "matched", "✗ Invalid", "RED", false, false, false, true},
      {row("staged", "T", "warnings"), "matched", "✗ Invalid", "RED", false, true, false, false},
      {row("staged", nullptr, "valid"), "attention", "⚠ No Match", "AMBER", true, false, true, false},
      {row("staged", "", "warnings"), "attention", "✗ Invalid", "RED", true, false, true, false},
      {row("staged", nullptr, nullptr), "attention", "✗ Invalid", "RED", true, false, true, false},
      {row("staged", nullptr, ""), "attention", "✗ Invalid", "RED", true, false, true, false},
      {row("staged", nullptr, "invalid"), "attention", "✗ Invalid", "RED", true, false, false, true},
      // a template that is no longer loaded still counts as matched
      {row("staged", "gone", "valid"), "matched", "✓ Matched", "GREEN", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.dump());
    EXPECT_EQ(_ir_categorize(c.r), c.category);
    const Badge b = status_badge(c.r);
    EXPECT_EQ(b.text, c.badge);
    EXPECT_EQ(b.color, c.color);
    EXPECT_EQ(is_unmatched(c.r), c.unmatched);
    EXPECT_EQ(is_ready_with_template(c.r), c.ready_with);
    EXPECT_EQ(is_ready_without_template(c.r), c.ready_without);
    EXPECT_EQ(is_clearable_invalid(c.r), c.clearable);
    EXPECT_TRUE(shown_by_filter(c.r, ""));
    // The filter must agree with the category, so a row cannot be counted in one group and listed
    // in another.
    EXPECT_EQ(shown_by_filter(c.r, "attention"), c.category == "attention");
  }
}

TEST(ReviewRows, DuplicateTicketsCountSampleAndMore) {
  Record rows = Record::array();
  for (const char* t : {"A", "B", "C", "D", "E"}) rows.push_back(with_ticket(t));
  rows.push_back(with_ticket(""));
  rows.push_back(with_ticket(""));
  rows.push_back(with_ticket("solo"));
  // The second round runs backwards, so "E" is the first id to repeat. "A" must still head the
  // result, which shows that the order does not follow the repeats.
  for (const char* t : {"E", "D", "C", "B", "A"}) rows.push_back(with_ticket(t));
  const DuplicateTickets d = _ir_duplicate_tickets(rows);
  ASSERT_EQ(d.size(), 5u);  // empty ids never count
  EXPECT_EQ(d.front(), (std::pair<std::string, int>{"A", 2}));
  // The label names four ids with their counts and sums up the rest: five duplicates leave "+1
  // more".
  EXPECT_EQ(duplicate_label(d), "⚠ 5 duplicate ticket ID(s): A (×2), B (×2), C (×2), D (×2) +1 more");
  EXPECT_EQ(duplicate_ids(d).count("E"), 1u);
  EXPECT_EQ(duplicate_ids(d).count("solo"), 0u);

  Record three = Record::array({with_ticket("X"), with_ticket("X"), with_ticket("X")});
  EXPECT_EQ(duplicate_label(_ir_duplicate_tickets(three)), "⚠ 1 duplicate ticket ID(s): X (×3)");
  // Without duplicates the label is empty, so there is no warning to show.
  EXPECT_EQ(duplicate_label(_ir_duplicate_tickets(Record::array({with_ticket("X")}))), "");
}

TEST(ReviewRows, CellsAreShortenedAsTheColumnsSay) {
  const std::map<std::string, std::string> names = {{"T1", "Skip Hire Mixed General"}, {"T2", "Bulk"}};
  struct Case {
    Record r;
    RowCells want;
  };
  // The longer texts show where each column cuts: 13 characters for the ticket, 18 for company and
  // template, 15 for product and file. The ellipsis comes on top of that.
  Record full = row("staged", "T1", "valid",
                    {{"ticket_id", "ABCDEFGHIJKLMNOPQRST"},
                     {"company_name", "Nineteen Chars Ltd."},
                     {"product_name", "Mixed Municipal Waste"},
                     {"net_weight", 12340},
                     {"date_in", "2025-03-04T08:15:00"}});
  // The file name sits on the row itself, not in the mapped data with the ticket and the weight.
  full["source_filename"] = "weighbridge_0312.csv";
  // Weights are kilograms shown as tonnes: 12340 gives "12.340", the text " 1500.4 " is trimmed
  // and gives "1.500", and text that is no number gives "0.000". A date in another form is cut,
  // not converted. A template id without a known name shows a dash. Accented letters count as one
  // character each.
  const Case cases[] = {
      {full,
       {"ABCDEFGHIJKLM…", "Nineteen Chars Ltd…", "Mixed Municipal…", "12.340", "04/03/2025 08:15",
        "Skip Hire Mixed Ge…", "weighbridge_031…"}},
      {row("staged", "gone", "valid", {{"net_weight", "n/a"}, {"date_in", "04/03/2025 extra"}}),
       {"—", "—", "—", "0.000", "04/03/2025…", "—", "—"}},
      // Exactly 13 characters stay whole; a date without a time reads without one.
      {row("staged", nullptr, "valid", {{"ticket_id", "ABCDEFGHIJKLM"}, {"date_in", "2025-03-04"}}),
       {"ABCDEFGHIJKLM", "—", "—", "0.000", "04/03/2025", "—", "—"}},
      {row("staged", nullptr, "valid",
           {{"net_weight", " 1500.4 "}, {"company_name", "Ünïcödé Wäste Sérvices"}}),
       {"—", "Ünïcödé Wäste Sérv…", "—", "1.500", "—", "—", "—"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.dump());
    const RowCells got = row_cells(c.r, names);
    EXPECT_EQ(got.tx_ref, c.want.tx_ref);
    EXPECT_EQ(got.company, c.want.company);
    EXPECT_EQ(got.product, c.want.product);
    EXPECT_EQ(got.net, c.want.net);
    EXPECT_EQ(got.date_in, c.want.date_in);
    EXPECT_EQ(got.template_name, c.want.template_name);
    EXPECT_EQ(got.file, c.want.file);
  }
  EXPECT_EQ(shorten("exactly eighteen!!", 18), "exactly eighteen!!");
}

TEST(ReviewRows, TemplateMapsLetTheLaterOfTwoNamesWin) {
  // Two templates share a name. In the lookup by name the later entry overwrites the earlier one,
  // so "Skip" leads to "lo" despite its lower priority. The lookup by id keeps both, and the list
  // of names keeps its order and the repeat.
  const Record t = Record::array({{{"id", "hi"}, {"name", "Skip"}, {"priority", 10}},
                                  {{"id", "b"}, {"name", "Bulk"}, {"priority", 7}},
                                  {{"id", "lo"}, {"name", "Skip"}, {"priority", 1}}});
  EXPECT_EQ(template_name_map(t).at("Skip"), "lo");
  EXPECT_EQ(template_id_map(t).at("hi"), "Skip");
  EXPECT_EQ(template_names(t), (std::vector<std::string>{"Skip", "Bulk", "Skip"}));
}

TEST(ReviewRows, RowSetsOverALoadedList) {
  // 40 rows: 12 valid with a template, 3 invalid with one, 25 without one
  Record rows = Record::array();
  for (int i = 0; i < 12; ++i) rows.push_back(row("staged", "T", "valid"));
  for (int i = 0; i < 3; ++i) rows.push_back(row("staged", "T", "invalid"));
  // i % 5 is zero for 0, 5, 10, 15 and 20, so 5 of these rows are invalid and 20 are valid.
  for (int i = 0; i < 25; ++i) rows.push_back(row("approved", nullptr, i % 5 ? "valid" : "invalid"));
  EXPECT_EQ(rows_where(rows, is_ready_with_template).size(), 12u);
  EXPECT_EQ(count_where(rows, is_ready_without_template), 20);
  EXPECT_EQ(count_where(rows, is_unmatched), 25);
  // The 3 invalid rows with a template and the 5 without one.
  EXPECT_EQ(count_where(rows, is_clearable_invalid), 8);
  // A null record in place of a list counts as empty instead of failing.
  EXPECT_EQ(count_where(Record(), is_unmatched), 0);
}
