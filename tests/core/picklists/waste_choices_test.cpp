/*
 * Checks the drop-downs of a waste form and the record saved from them. Fixed lists and loaded
 * codes both become Choices, a list of items plus the position to start at. A picked code text is
 * later cut back to the bare code, and waste_to_save does this along with trimming and the check
 * for a name.
 */
#include "picklists/waste_choices.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const Record kDr = Record::parse(R"([
  {"code": "D1", "description": "Deposit into or on to land"},
  {"code": "R1", "description": "Use principally as a fuel"},
  {"code": "R10", "description": "Land treatment for agricultural/ecological improvement"},
  {"code": "R13", "description": null},
  {"code": "R2"}
])");

// A stored value that matches no item is added at the end, so its start equals the old list size.
// Null and empty text start at 0 and add nothing.
TEST(ChoicesKeeping, StoredValueOutsideTheListIsKept) {
  struct Case {
    Record stored;
    int start;
    size_t size;
  } cases[] = {
      {"Solid", 3, kWasteTypes.size()},
      {"solid", int(kWasteTypes.size()), kWasteTypes.size() + 1},  // lower case is not "Solid"
      {nullptr, 0, kWasteTypes.size()},
      {"", 0, kWasteTypes.size()},
  };
  for (const auto& c : cases) {
    const Choices ch = choices_keeping(kWasteTypes, c.stored);
    ASSERT_EQ(ch.items.size(), c.size) << c.stored;
    EXPECT_EQ(ch.start, c.start) << c.stored;
    // Null has no text to compare. The empty string does go through this check, which proves that
    // item 0 of the list is empty.
    if (c.stored.is_string()) {
      EXPECT_EQ(ch.items[size_t(ch.start)], c.stored.get<std::string>());
    }
  }
  EXPECT_EQ(choices_keeping(kContainerTypes, "IBC").start, 10);
}

TEST(DrChoiceText, CodeDashAndFiftyCharacters) {
  EXPECT_EQ(dr_choice_text(kDr[0]), "D1 – Deposit into or on to land");
  // 54 characters lose their last four.
  EXPECT_EQ(dr_choice_text(kDr[2]), "R10 – Land treatment for agricultural/ecological improve");
  EXPECT_EQ(dr_choice_text(kDr[3]), "R13 – ");
  EXPECT_EQ(dr_choice_text(kDr[4]), "R2 – ");
  // Characters, not bytes.
  EXPECT_EQ(dr_choice_text(Record{{"code", "X"}, {"description", std::string(60, 'a')}}).size(),
            std::string("X – ").size() + 50);
  const std::string accented =
      dr_choice_text(Record{{"code", "X"}, {"description", "é" + std::string(55, 'e')}});
  // The é uses up one of the fifty characters, leaving 49 of the e's, although the kept
  // description is 51 bytes long.
  EXPECT_EQ(accented, "X – é" + std::string(49, 'e'));
}

// An empty item comes before the codes, so a code at position n of the loaded records starts at n
// + 1. Five records therefore give six items, and D1 starts at 1.
TEST(DrChoices, StartByPrefixInLoadedOrder) {
  struct Case {
    Record stored;
    int start;
  } cases[] = {
      {"R1", 2},                                        // R1, not R10 or R13: it comes first
      {"R10", 3},   {"R13", 4}, {"D1", 1}, {"R99", 0},  // begins no choice
      {nullptr, 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dr_choices(kDr, c.stored).start, c.start) << c.stored;
  const Choices ch = dr_choices(kDr, nullptr);
  ASSERT_EQ(ch.items.size(), 6u);
  EXPECT_EQ(ch.items[0], "");
}

// The cut is made at the first en dash. The plain hyphen in "R1-R12" is a different character and
// does not count as a separator.
TEST(DrCodeOfChoice, Table) {
  struct Case {
    const char* choice;
    const char* want;
  } cases[] = {
      {"R13 – Storage of waste pending R1-R12", "R13"},
      {"", ""},
      {" D1 – a – b", "D1"},
      {" R5 ", "R5"},  // no dash: the whole text trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(dr_code_of_choice(c.choice), c.want) << c.choice;
}

// The inputs are given in the order name, description, code, type, container, recovery choice.
// Type is stored as picked, so "solid" stays in lower case.
TEST(WasteToSave, TrimsNameDescriptionAndCodeKeepsChoices) {
  WasteSave s = waste_to_save({" Paper ", " mixed paper ", " 15 01 01 ", "solid", "IBC", "R13 – Storage"});
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.waste_name, "Paper");
  EXPECT_EQ(s.waste_description, "mixed paper");
  EXPECT_EQ(s.product_ewc, "15 01 01");
  EXPECT_EQ(s.waste_type, "solid");
  EXPECT_EQ(s.waste_contained, "IBC");
  EXPECT_EQ(s.recovery_code, "R13");

  s = waste_to_save({"Paper", "", "", "", "", ""});
  EXPECT_EQ(s.recovery_code, "");
  // The name is trimmed before it is tested, so white space alone is refused.
  EXPECT_EQ(waste_to_save({" \t", "d", "", "", "", ""}).error, "Waste name is required.");
}

}  // namespace
}  // namespace tarnwick
