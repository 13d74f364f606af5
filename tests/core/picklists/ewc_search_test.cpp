/*
 * Checks free-text search over a waste code table and the wording of its entries and empty states.
 * Each test builds an EwcIndex from the same constant records, and search answers with positions
 * in that array, so the order of the records is part of the expected results.
 */
#include "picklists/ewc_search.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const Record kCodes = Record::parse(R"([
  {"code": "15 01 01", "description": "Paper and cardboard packaging"},
  {"code": "15 01 02", "description": "plastic packaging"},
  {"code": "17 01 01", "description": "Concrete"},
  {"code": "20 01 01", "description": "PAPER and cardboard"},
  {"code": "20 03 01", "description": null},
  {"code": "19 12 12", "description": "Ölabscheider"}
])");

TEST(EwcSearch, Table) {
  const EwcIndex idx(kCodes);
  struct Case {
    const char* typed;
    std::vector<size_t> want;
  } cases[] = {
      {"15 01", {0, 1}},           {"150101", {}},  // no normalisation of spaces
      {"paper", {0, 3}},           {"  PaPeR ", {0, 3}}, {"", {0, 1, 2, 3, 4, 5}},
      {"   ", {0, 1, 2, 3, 4, 5}}, {"öl", {5}},  // Unicode lower case
      {"01 01", {0, 2, 3}},        {"zzz", {}},
  };
  // Matching is by substring anywhere in an entry: "01 01" finds 15 01 01, 17 01 01 and 20 01 01,
  // which are rows 0, 2 and 3.
  for (const auto& c : cases) EXPECT_EQ(idx.search(c.typed), c.want) << c.typed;
}

TEST(EwcSearch, EntryTextAndEmptyLines) {
  const EwcIndex idx(kCodes);
  EXPECT_EQ(idx.entryText(2), "17 01 01   Concrete");
  // A null description keeps the three-space separator.
  EXPECT_EQ(idx.entryText(4), "20 03 01   ");
  EXPECT_EQ(ewc_entry_text(kCodes[0]), "15 01 01   Paper and cardboard packaging");
  EXPECT_EQ(idx.emptyText(), "No matches.");
  EXPECT_EQ(EwcIndex(Record::array()).emptyText(), "No EWC codes loaded — check your Supabase connection.");
  EXPECT_TRUE(EwcIndex(Record::array()).search("").empty());
}

}  // namespace
}  // namespace tarnwick
