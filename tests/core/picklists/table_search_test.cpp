/*
 * Checks the filter box of a table: typed text is first made into a needle, then matched against
 * the cells of a row, and a caption reports how many rows are left.
 */
#include "picklists/table_search.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(TableSearch, AnyCellCaseInsensitive) {
  const std::vector<std::string> row{"Müller GmbH", "info@muller.example", "—", "Producer, Broker"};
  struct Case {
    const char* typed;
    bool shown;
  } cases[] = {
      {"", true},       {"  ", true},       {"MÜLLER", true},   {"müll", true},
      {"broker", true}, {"  INFO@ ", true}, {"mueller", false}, {"carrier", false},
  };
  // The needle is trimmed and matched without regard to case, but accents count: "müll" matches
  // and "mueller" does not.
  for (const auto& c : cases) EXPECT_EQ(row_matches(row, search_needle(c.typed)), c.shown) << c.typed;
}

TEST(TableSearch, CountText) {
  const CountNouns nouns{"customer", "customers"};
  EXPECT_EQ(shown_count_text(500, 500, false, nouns), "500 customers");
  EXPECT_EQ(shown_count_text(1, 1, false, nouns), "1 customer");
  EXPECT_EQ(shown_count_text(0, 0, false, nouns), "0 customers");
  EXPECT_EQ(shown_count_text(2, 500, true, nouns), "2 of 500 customers");
  // The noun follows the total, not the number shown, hence "0 of 1 customer".
  EXPECT_EQ(shown_count_text(0, 1, true, nouns), "0 of 1 customer");
}

}  // namespace
}  // namespace tarnwick
