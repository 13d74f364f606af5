/*
 * Checks the editing of one staged record: the form fields and their starting texts, the merge of
 * typed texts into the mapped data, and the check before saving. apply_edit must run before
 * edit_error, because the check works on the trimmed texts and parsed weights.
 */
#include "review/staged_edit.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::review;

TEST(StagedEdit, FieldsLabelsAndStartingTexts) {
  ASSERT_EQ(edit_fields().size(), 13u);
  EXPECT_EQ(edit_label(edit_fields()[0]), "Company Name *");
  EXPECT_EQ(edit_label(edit_fields()[1]), "Haulier Name");
  EXPECT_EQ(edit_label(edit_fields()[9]), "Net Weight (kg) *");
  struct Case {
    Record v;
    std::string want;
  };
  // Null becomes an empty box, and a number keeps its stored form, so 12340.0 retains its decimal.
  const Case cases[] = {{nullptr, ""}, {12340.0, "12340.0"}, {0.5, "0.5"}, {7, "7"}, {"Acme", "Acme"}};
  for (const auto& c : cases) EXPECT_EQ(edit_text(c.v), c.want) << c.v.dump();
}

TEST(StagedEdit, SaveTrimsTextsReadsWeightsAndKeepsOtherKeys) {
  const Record mapped{{"company_name", "old"}, {"net_weight", 1.0}, {"extra", "kept"}};
  // A thousands comma is dropped from a weight, and blank or unreadable text becomes 0.0 instead
  // of an error.
  const Record out = apply_edit(mapped, {{"company_name", "  Acme Ltd \u00a0"},
                                         {"net_weight", "1,250"},
                                         {"gross_weight", "n/a"},
                                         {"tare_weight", " "},
                                         {"ticket_id", " T-1 "}});
  EXPECT_EQ(out["company_name"], "Acme Ltd");
  EXPECT_EQ(out["net_weight"], 1250.0);
  EXPECT_EQ(out["gross_weight"], 0.0);
  EXPECT_EQ(out["tare_weight"], 0.0);
  EXPECT_EQ(out["ticket_id"], "T-1");
  // No text was passed for comments, yet the key is written as empty. A caller must therefore pass
  // all the form fields, or stored values are blanked.
  EXPECT_EQ(out["comments"], "");
  EXPECT_EQ(out["extra"], "kept");
  EXPECT_FALSE(edit_error(out));
}

TEST(StagedEdit, RequiredFields) {
  struct Case {
    std::string company, net;
    bool error;
  };
  // Net weight has to be above zero, so an unreadable one, stored as 0.0, is refused by the same
  // test.
  const Case cases[] = {{"", "100", true},  {"Acme", "0", true}, {"Acme", "-5", true},
                        {"Acme", "", true}, {"   ", "5", true},  {"Acme", "0.1", false}};
  for (const auto& c : cases) {
    const Record out = apply_edit(Record::object(), {{"company_name", c.company}, {"net_weight", c.net}});
    EXPECT_EQ(edit_error(out).has_value(), c.error) << c.company << "/" << c.net;
  }
  EXPECT_EQ(*edit_error(Record::object()), "Company Name and a positive Net Weight are required.");
}
