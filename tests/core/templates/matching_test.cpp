/*
 * Checks how a staged row finds its template. Work runs in layers: match_text normalises a value,
 * _rule_matches compares one rule with the row's mapped data, template_matches judges a template's
 * rules against the row, and find_matching_template picks the winner by priority and returns its
 * id and name. The tests follow the same order, so a failure in an early one usually explains
 * failures further down. The recurring rule is that missing, empty or malformed input means no
 * match.
 */
#include "templates/matching.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnwick;

namespace {

Record J(const std::string& text) { return Record::parse(text); }

// Takes the value as a Record so that a case can pass null as easily as text. Rules with a missing
// key or a field of the wrong type are written as raw JSON instead.
Record rule(const char* field, const char* op, const Record& value) {
  return Record{{"field", field}, {"operator", op}, {"value", value}};
}

}  // namespace

TEST(Matching, RuleChecks) {
  struct Case {
    const char* what;
    Record rule;
    Record mapped;
    bool holds;
  };
  // Each entry serves certain cases: the company name has mixed case and a trailing blank, the
  // haulier is present but empty, and the code has inner blanks that must survive trimming. The
  // product name is absent on purpose.
  const Record acme =
      J(R"({"company_name": "ACME Waste Ltd ", "haulier_name": "", "product_code": "17 05 04"})");
  // Both sides are trimmed and lower-cased before the operator is applied, and an empty text on
  // either side never matches. Without that last rule a blank "contains" would hold for each row,
  // since an empty text is part of any text. Field and operator names are compared exactly, so
  // "Equals" is unknown. Inner blanks are left alone, which is why "acme  waste ltd" with two
  // blanks fails against a single one.
  const Case cases[] = {
      {"contains ignores case and the trailing blank", rule("company_name", "contains", "acme"), acme, true},
      {"equals the whole name", rule("company_name", "equals", "acme waste ltd"), acme, true},
      {"equals a part", rule("company_name", "equals", "acme"), acme, false},
      {"starts with a later word", rule("company_name", "starts_with", "waste"), acme, false},
      {"starts with", rule("company_name", "starts_with", "ACME W"), acme, true},
      {"ends with, rule upper case", rule("company_name", "ends_with", "LTD"), acme, true},
      {"ends with the trailing blank trimmed from the rule", rule("company_name", "ends_with", " ltd  "),
       acme, true},
      {"contains nothing like it", rule("company_name", "contains", "biffa"), acme, false},
      {"rule longer than the value", rule("company_name", "starts_with", "acme waste ltd plc"), acme, false},
      {"empty staged value", rule("haulier_name", "contains", "a"), acme, false},
      {"missing staged value", rule("product_name", "equals", "soil"), acme, false},
      {"mapped_data null", rule("company_name", "contains", "acme"), nullptr, false},
      {"value only blanks", rule("company_name", "contains", "   "), acme, false},
      {"value only no-break spaces", rule("company_name", "contains", "\xC2\xA0\xE3\x80\x80"), acme, false},
      {"value empty", rule("company_name", "contains", ""), acme, false},
      {"value null", rule("company_name", "contains", nullptr), acme, false},
      {"unknown operator", rule("company_name", "regex", "acme"), acme, false},
      {"operator of the wrong case", rule("company_name", "Equals", "acme waste ltd"), acme, false},
      {"no operator", J(R"({"field": "company_name", "value": "acme"})"), acme, false},
      {"no field", J(R"({"operator": "contains", "value": "acme"})"), acme, false},
      {"field not text", J(R"({"field": 1, "operator": "contains", "value": "acme"})"), acme, false},
      {"rule not a record", Record("company_name"), acme, false},
      {"inner white space counts", rule("company_name", "equals", "acme  waste ltd"), acme, false},
      {"inner blanks of the code", rule("product_code", "equals", "17 05 04"), acme, true},
      {"any mapped_data key", rule("ticket_id", "equals", "T-1"), J(R"({"ticket_id": "t-1"})"), true},
      // Unicode full lower-casing, as the web application applies it.
      {"umlaut upper and lower", rule("company_name", "equals", "\xC3\xA4rger gmbh"),
       J(R"({"company_name": "\u00c4RGER GmbH"})"), true},
      {"dotted capital I", rule("company_name", "equals", "i\xCC\x87stanbul"),
       J(R"({"company_name": "\u0130STANBUL"})"), true},
      {"dotted capital I is not a plain i", rule("company_name", "equals", "istanbul"),
       J(R"({"company_name": "\u0130STANBUL"})"), false},
      {"final capital sigma", rule("company_name", "equals", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"),
       J(R"({"company_name": "\u039f\u0394\u039f\u03a3"})"), true},
      {"final sigma is not a medial one", rule("company_name", "equals", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"),
       J(R"({"company_name": "\u039f\u0394\u039f\u03a3"})"), false},
      {"no case folding of sharp s", rule("company_name", "equals", "strasse"),
       J(R"({"company_name": "STRA\u00dfE"})"), false},
      {"Unicode spaces trimmed from the staged value", rule("company_name", "equals", "acme"),
       J(R"({"company_name": "\u00a0\u2003ACME\u3000\n"})"), true},
      // Values that are not text.
      {"zero is empty", rule("net_weight", "equals", "0"), J(R"({"net_weight": 0.0})"), false},
      {"false is empty", rule("flag", "equals", "false"), J(R"({"flag": false})"), false},
      {"whole float prints without fraction", rule("net_weight", "equals", "12340"),
       J(R"({"net_weight": 12340.0})"), true},
      {"fraction kept", rule("net_weight", "starts_with", "12.5"), J(R"({"net_weight": 12.5})"), true},
      {"integer", rule("row", "equals", "42"), J(R"({"row": 42})"), true},
      {"true", rule("flag", "equals", "TRUE"), J(R"({"flag": true})"), true},
      {"numeric rule value", J(R"({"field": "ticket_id", "operator": "equals", "value": 7})"),
       J(R"({"ticket_id": "7"})"), true},
  };
  // The label is printed on failure because the records alone would not show which rule a case is
  // about.
  for (const auto& c : cases) EXPECT_EQ(_rule_matches(c.rule, c.mapped), c.holds) << c.what;
}

TEST(Matching, MatchText) {
  // Lower-casing and trimming go beyond ASCII: the two-byte capital Ä becomes ä, and the no-break
  // space at the end is removed like an ordinary blank.
  EXPECT_EQ(match_text(Record(" \xC3\x84rger GmbH\xC2\xA0")), "\xC3\xA4rger gmbh");
  EXPECT_EQ(match_text(Record(nullptr)), "");
  // Zero gives an empty text, the same as null. A rule that looks for "0" therefore cannot match a
  // zero weight, as the rule cases above also show.
  EXPECT_EQ(match_text(Record(0)), "");
  EXPECT_EQ(match_text(Record(-2.5)), "-2.5");
}

namespace {

// The name is derived from the id, "T b" for "b", so a test can work out the expected name from
// the expected id alone. Priority and rules are Records because some cases need null or text
// there.
Record tmpl(const char* id, const Record& priority, const Record& rules) {
  return Record{
      {"id", id}, {"name", std::string("T ") + id}, {"priority", priority}, {"matching_rules", rules}};
}

Record rules_for(const char* company) { return Record::array({rule("company_name", "contains", company)}); }

}  // namespace

TEST(Matching, TemplateChoice) {
  const Record row = J(R"({"company_name": "ACME Waste Ltd", "product_name": "Soil"})");
  const Record hit = rules_for("acme");
  const Record miss = rules_for("biffa");
  // One of its two rules holds for the row: the company matches, but "wood" is not "Soil". It
  // shows that a partial match is not enough, whatever the priority.
  const Record half =
      Record::array({rule("company_name", "contains", "acme"), rule("product_name", "equals", "wood")});
  const Record both =
      Record::array({rule("company_name", "contains", "acme"), rule("product_name", "equals", "soil")});
  struct Case {
    const char* what;
    Record templates;
    Record expected_id;
  };
  // Candidates are ranked by priority from high to low, with list order kept among equals, and the
  // first one whose rules all hold wins. In the case "stable among equals behind a winner" the
  // order is b, d, a, c: b misses, so d is chosen. A template with no rules is passed over even at
  // priority 99; otherwise it would claim each row. A null or text priority ranks as 0, above -1
  // and below 1.
  const Case cases[] = {
      {"higher priority wins wherever it stands", Record::array({tmpl("a", 5, hit), tmpl("b", 10, hit)}),
       "b"},
      {"equal priority: list order", Record::array({tmpl("a", 3, hit), tmpl("b", 3, hit), tmpl("c", 3, hit)}),
       "a"},
      {"stable among equals behind a winner",
       Record::array({tmpl("a", 1, hit), tmpl("b", 2, miss), tmpl("c", 1, hit), tmpl("d", 2, hit)}), "d"},
      {"no rules is skipped even at the top",
       Record::array({tmpl("a", 99, Record::array()), tmpl("b", 1, hit)}), "b"},
      {"null rules is skipped", Record::array({tmpl("a", 99, nullptr), tmpl("b", 1, hit)}), "b"},
      {"missing rules is skipped", Record::array({Record{{"id", "a"}, {"priority", 99}}, tmpl("b", 1, hit)}),
       "b"},
      {"all rules must hold", Record::array({tmpl("a", 9, half), tmpl("b", 1, both)}), "b"},
      {"a template with a blank rule never matches",
       Record::array({tmpl("a", 9,
                           Record::array({rule("company_name", "contains", "acme"),
                                          rule("product_name", "contains", "  ")})),
                      tmpl("b", 0, hit)}),
       "b"},
      {"null priority ranks as 0",
       Record::array({tmpl("neg", -1, hit), tmpl("null", nullptr, hit), tmpl("one", 1, miss)}), "null"},
      {"null priority below 1", Record::array({tmpl("null", nullptr, hit), tmpl("one", 1, hit)}), "one"},
      {"text priority ranks as 0", Record::array({tmpl("neg", -1, hit), tmpl("txt", "7", hit)}), "txt"},
      {"negative priorities", Record::array({tmpl("a", -5, hit), tmpl("b", -2, hit)}), "b"},
      {"fractional priority", Record::array({tmpl("a", 1, hit), tmpl("b", 1.5, hit)}), "b"},
      {"nothing matches", Record::array({tmpl("a", 1, miss), tmpl("b", 2, half)}), nullptr},
      {"empty list", Record::array(), nullptr},
      {"not a list", Record::object(), nullptr},
  };
  for (const auto& c : cases) {
    auto [id, name] = find_matching_template(c.templates, row);
    EXPECT_EQ(id, c.expected_id) << c.what;
    // Without a match both id and name are null, so a caller can test either one.
    if (c.expected_id.is_null())
      EXPECT_TRUE(name.is_null()) << c.what;
    else
      EXPECT_EQ(name, "T " + c.expected_id.get<std::string>()) << c.what;
  }
}

TEST(Matching, ChoiceReturnsWhatTheTemplateHolds) {
  const Record row = J(R"({"company_name": "ACME"})");
  // This template has neither name nor priority. It can still be chosen, and the missing name
  // comes back as null instead of an invented text.
  Record unnamed = Record::array({Record{{"id", "x"}, {"matching_rules", rules_for("acme")}}});
  auto [id, name] = find_matching_template(unnamed, row);
  EXPECT_EQ(id, "x");
  EXPECT_TRUE(name.is_null());
  // The same template against a row with an empty company name: its "contains" rule has nothing to
  // search, so the template does not match.
  EXPECT_FALSE(template_matches(unnamed[0], J(R"({"company_name": ""})")));
}

TEST(Matching, ManyEqualTemplatesKeepListOrder) {
  // Enough templates that an unstable sort would reorder equal keys.
  Record list = Record::array();
  const Record row = J(R"({"company_name": "ACME"})");
  // The id is the list position, the priority cycles through 0, 1 and 2, and only odd positions
  // have a rule that holds. Position 2 is the first with top priority but misses, so the search
  // has to go on to 5 and must not stop at the best rank.
  for (int i = 0; i < 200; ++i)
    list.push_back(tmpl(std::to_string(i).c_str(), i % 3, rules_for(i % 2 ? "acme" : "zzz")));
  // Highest priority is 2: i = 2, 5, 8, ...; the first of those with odd i is 5.
  EXPECT_EQ(find_matching_template(list, row).first, "5");
}
