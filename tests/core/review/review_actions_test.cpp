/*
 * Checks the plans and messages behind bulk actions on staged records. Automatic matching first
 * makes a plan, which pairs record ids with template ids and counts the rows left over, and the
 * message functions then word that plan. The other tests fix the texts for processing results,
 * confirmation questions and skipped duplicates, including their plurals and shortened lists. The
 * functions return values and texts, so the tests need no window or service.
 */
#include "review/review_actions.h"

#include <gtest/gtest.h>

#include "review/review_rows.h"

using namespace tarnwick;
using namespace tarnwick::review;

namespace {

// Builds a row that is valid and has no template unless told otherwise. Its mapped data holds just
// the company name, the one field that the rules made by tmpl look at.
Record staged(const std::string& id, const std::string& company, Record template_id = nullptr,
              const std::string& status = "staged") {
  return Record{{"id", id},
                {"status", status},
                {"template_id", std::move(template_id)},
                {"validation_status", "valid"},
                {"mapped_data", {{"company_name", company}}}};
}

// The rule is a single "contains" test on the company name. The tests give its value in lower case
// against names such as "Skip Co", so matching has to ignore case.
Record tmpl(const std::string& id, const std::string& name, int priority, const std::string& contains) {
  return Record{
      {"id", id},
      {"name", name},
      {"priority", priority},
      {"matching_rules",
       Record::array({{{"field", "company_name"}, {"operator", "contains"}, {"value", contains}}})}};
}

}  // namespace

TEST(AutoMatch, MatchesUnmatchedRowsAndSortsTheNames) {
  // 10 unmatched rows, 7 of them match one of two templates named Skip and Bulk
  Record rows = Record::array();
  for (int i = 0; i < 4; ++i) rows.push_back(staged("s" + std::to_string(i), "Skip Co"));
  for (int i = 0; i < 3; ++i) rows.push_back(staged("b" + std::to_string(i), "Bulk Ltd"));
  for (int i = 0; i < 3; ++i) rows.push_back(staged("n" + std::to_string(i), "Nobody"));
  rows.push_back(staged("done", "Skip Co", nullptr, "processed"));  // never asked
  rows.push_back(staged("has", "Skip Co", "TB"));                   // already has one
  const Record templates = Record::array({tmpl("TS", "Skip", 5, "skip"), tmpl("TB", "Bulk", 3, "bulk")});

  const AutoMatchPlan plan = plan_auto_match(rows, templates);
  // The count covers the 4 + 3 + 3 rows made in the loops. The processed row and the row that
  // already has a template are left out of it, and also out of the pairs.
  EXPECT_EQ(plan.unmatched, 10);
  EXPECT_EQ(plan.still, 3);
  ASSERT_EQ(plan.pairs.size(), 7u);
  // Pairs follow the order of the rows: s0 to s3, then b0 to b2.
  EXPECT_EQ(plan.pairs.front(), (std::pair<std::string, std::string>{"s0", "TS"}));
  EXPECT_EQ(plan.pairs.back(), (std::pair<std::string, std::string>{"b2", "TB"}));
  // The message lists each template name once and sorted, so Bulk comes before Skip although the
  // Skip rows were matched first.
  EXPECT_EQ(auto_match_done_text(plan, 0),
            "Matched 7 record(s) to:\n  • Bulk\n  • Skip\n\n3 record(s) still need attention — use Edit to "
            "correct their data, or assign a template manually.");
  // Cutting off the length of the text without duplicates leaves just what was appended, which
  // shows that the warning comes last and leaves the earlier part at the same length.
  EXPECT_EQ(auto_match_done_text(plan, 2).substr(auto_match_done_text(plan, 0).size()),
            "\n\n⚠ 2 duplicate ticket ID(s) detected among staged records.");

  // With no templates the plan is still valid: it has no pairs, and all 10 unmatched rows are
  // counted as still open.
  const AutoMatchPlan none = plan_auto_match(rows, Record::array());
  EXPECT_TRUE(none.pairs.empty());
  EXPECT_EQ(none.still, 10);
  EXPECT_EQ(
      auto_match_none_text(none.still),
      "No records matched any template rules (10 still need attention).\n\nCheck that your templates have "
      "matching rules configured in the web app, or use Edit on a row to correct its data and try again.");
}

TEST(AutoMatch, EveryRowMatchedLeavesNoStillParagraph) {
  const Record rows = Record::array({staged("a", "Skip Co")});
  const AutoMatchPlan plan = plan_auto_match(rows, Record::array({tmpl("TS", "Skip", 0, "skip")}));
  EXPECT_EQ(auto_match_done_text(plan, 0), "Matched 1 record(s) to:\n  • Skip");
}

// A kind with a count of zero is left out of the sentence. When both are zero, "0 records" is used
// so that the sentence still has an object.
TEST(ProcessResult, SummaryTexts) {
  struct Case {
    int w, k;
    std::string want;
  };
  const Case cases[] = {{1, 2, "1 WTN and 2 dockets"},
                        {3, 0, "3 WTNs"},
                        {0, 1, "1 docket"},
                        {0, 0, "0 records"},
                        {2, 1, "2 WTNs and 1 docket"}};
  for (const auto& c : cases) EXPECT_EQ(process_summary(c.w, c.k), c.want);
  EXPECT_EQ(process_result_text(Record{{"wtn_count", 1}, {"docket_count", 2}, {"fail_count", 0}}),
            "Created 1 WTN and 2 dockets.");
  EXPECT_EQ(process_result_text(Record{{"wtn_count", 3}, {"docket_count", 0}, {"fail_count", 0}}),
            "Created 3 WTNs.");
}

// The heading gives the full fail_count of 7 while the list stops at five errors, so the two
// numbers may differ. No "more" line is added here, unlike in the duplicates message.
TEST(ProcessResult, SevenFailuresShowFive) {
  Record errors = Record::array();
  for (int i = 1; i <= 7; ++i) errors.push_back("Record r" + std::to_string(i) + ": boom");
  const Record result{{"wtn_count", 0}, {"docket_count", 0}, {"fail_count", 7}, {"errors", errors}};
  EXPECT_EQ(
      process_result_text(result),
      "Created 0 records.\n\n7 failed:\n  • Record r1: boom\n  • Record r2: boom\n  • Record r3: boom\n  • "
      "Record r4: boom\n  • Record r5: boom");
  EXPECT_FALSE(process_created_any(result));
  // One created docket is enough, and the result may lack fail_count and errors.
  EXPECT_TRUE(process_created_any(Record{{"wtn_count", 0}, {"docket_count", 1}}));
}

TEST(ReviewTexts, QuestionsAndBoxes) {
  EXPECT_EQ(template_applied_text("Skip", 3), "'Skip'  applied to 3 record(s).");
  EXPECT_EQ(delete_question(2),
            "Permanently delete 2 record(s) from the staging queue?\n\nThis cannot be undone.");
  EXPECT_EQ(submit_assigned_question(12),
            "Create WTNs / dockets for 12 template-assigned record(s)?\n\nThis will move them into Waste "
            "Movements.");
  EXPECT_NE(
      submit_without_template_question(4).find("Create WTNs for 4 record(s) with NO template assigned?\n\n⚠"),
      std::string::npos);
  EXPECT_NE(clear_invalid_question(5).find("delete 5 invalid record(s)"), std::string::npos);

  // Ten tickets are two more than the eight that are listed, which gives "(+2 more)".
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("T" + std::to_string(i));
  EXPECT_EQ(
      duplicates_skipped_text(ten),
      "10 ticket(s) were skipped because they have already been imported into your account:\n\n"
      "T1, T2, T3, T4, T5, T6, T7, T8 (+2 more)\n\nRe-uploading the same file will not create duplicate "
      "records.");
  // A list that fits has no such suffix: the ticket stands alone between the blank lines.
  EXPECT_NE(duplicates_skipped_text({"A"}).find("\n\nA\n\n"), std::string::npos);
}
