/*
 * Checks how a loaded list of waste movements is narrowed, ordered and put into words. The filter
 * tests load a small fixed sample, run a filter against a fixed "today" and compare record ids, so
 * neither the clock nor the load order decides the result. The remaining tests cover what
 * surrounds the list: the entries of the customer and product pickers, the sign that more records
 * exist than were loaded, the text of the cells and the summary line.
 */
#include "movements/movement_list.h"

#include <gtest/gtest.h>

#include "movement_rec.h"
#include "util/time.h"

using namespace tarnwick;
using namespace std::chrono;

namespace {

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// The filter hands out positions in records(), not records. Turning them into ids in the same
// order lets one comparison check both which rows are shown and how they are sorted.
std::vector<std::string> ids(const MovementList& list, const std::vector<size_t>& shown) {
  std::vector<std::string> out;
  for (size_t i : shown) out.push_back(list.records()[i].id);
  return out;
}

// Wednesday 12 March 2025.
const year_month_day kToday = ymd(2025, 3, 12);

// The records differ where the filters can go wrong: "a" and "d" share a date and a customer name
// apart from its case, "c" has no date, and "e" lies in the month before and has "acme" in its
// reference only.
MovementList sample() {
  MovementList l;
  l.assign({
      rec("a", ymd(2025, 3, 12), "ACM-0007", "Acme Ltd", "Soil", 12500),
      rec("b", ymd(2025, 3, 11), "ACM-0008", "Bravo", "Wood", 7250),
      rec("c", std::nullopt, "#57", "Charlie", "Soil"),
      rec("d", ymd(2025, 3, 12), "ACM-0009", "ACME LTD", "Metal"),
      rec("e", ymd(2025, 2, 20), "XYZ acme-1", "Delta", "Soil"),
  });
  return l;
}

}  // namespace

TEST(MovementFilterTest, DatesPresetsAndTypedRanges) {
  const MovementList l = sample();
  struct Case {
    const char* preset;
    const char* from;
    const char* to;
    std::vector<std::string> want;
  };
  // The week of Wednesday 12 March starts on Monday 10 March, so 11 and 12 March are in it. One
  // valid bound is enough to drop the undated record, and a range that ends before it starts shows
  // nothing. Slashed dates are read day first: "1/3/2025" is 1 March, which still lets 20 February
  // through, while 3 January would not.
  const Case cases[] = {
      // Newest first, equal dates by id descending; the undated record last.
      {"today", "", "", {"d", "a"}},
      {"yesterday", "", "", {"b"}},
      {"this_week", "", "", {"d", "a", "b"}},
      {"last_month", "", "", {"e"}},
      {"all", "", "", {"d", "a", "b", "e", "c"}},
      // The typed texts are ignored outside the custom mode.
      {"today", "2025-01-01", "2025-12-31", {"d", "a"}},
      {"custom", "", "", {"d", "a", "b", "e", "c"}},
      {"custom", "2025-03-11", "2025-03-11", {"b"}},
      {"custom", " 2025-03-11 ", "", {"d", "a", "b"}},
      {"custom", "", "2025-03-01", {"e"}},
      {"custom", "2025-03-12", "2025-03-01", {}},
      // UK dates as typed here, alone or beside an ISO one.
      {"custom", "11/03/2025", "11/03/2025", {"b"}},
      {"custom", "", "1/3/2025", {"e"}},
      {"custom", "11/03/2025", "2025-03-11", {"b"}},
      // Not dates: no bound, so the undated record shows too.
      {"custom", "31/02/2025", "2025-3-1", {"d", "a", "b", "e", "c"}},
      {"custom", "2025-02-30", "2025-03-11T00:00", {"d", "a", "b", "e", "c"}},
  };
  for (const auto& c : cases) {
    MovementFilter f;
    f.preset = c.preset;
    f.from_text = c.from;
    f.to_text = c.to;
    EXPECT_EQ(ids(l, l.filter(f, kToday)), c.want) << c.preset << " " << c.from << " " << c.to;
  }
}

TEST(MovementFilterTest, CustomerProductAndSearch) {
  const MovementList l = sample();
  struct Case {
    std::string customer, product, search;
    std::vector<std::string> want;
  };
  // Customer and product must match whole, but the search is a trimmed, case-blind substring test
  // over the record's texts joined by spaces. "7 acme" therefore finds "a" through "ACM-0007 Acme
  // Ltd", and "soil 17" runs from the waste name into the code "17 05 04".
  const Case cases[] = {
      {"Acme Ltd", "All Products", "", {"a"}},  // exact, case-sensitive
      {"All Customers", "Soil", "", {"a", "e", "c"}},
      {"Acme Ltd", "Wood", "", {}},
      {"All Customers", "All Products", "acme", {"d", "a", "e"}},
      {"All Customers", "All Products", "  ACME  ", {"d", "a", "e"}},
      // Across the space between the reference and the producer.
      {"All Customers", "All Products", "7 acme", {"a"}},
      {"All Customers", "All Products", "17 05", {"d", "a", "b", "e", "c"}},
      {"All Customers", "All Products", "soil 17", {"a", "e", "c"}},
      {"All Customers", "All Products", "nothing", {}},
  };
  for (const auto& c : cases) {
    MovementFilter f;
    f.preset = "all";
    f.customer = c.customer;
    f.product = c.product;
    f.search = c.search;
    EXPECT_EQ(ids(l, l.filter(f, kToday)), c.want) << c.customer << "|" << c.product << "|" << c.search;
  }
}

// Lower-casing that knew only ASCII would leave the capital É and À as they are, and the typed
// lower-case name would not be found.
TEST(MovementFilterTest, SearchLowerCasesBeyondAscii) {
  MovementList l;
  l.assign({rec("a", std::nullopt, "R1", "ÉTOILE SÀRL"), rec("b", std::nullopt, "R2", "Other")});
  MovementFilter f;
  f.preset = "all";
  f.search = "étoile sàrl";
  EXPECT_EQ(ids(l, l.filter(f, kToday)), std::vector<std::string>{"a"});
}

// Names from the pick list and from the loaded records are merged and each is offered once: "Acme
// Ltd" is in both. Empty, null and absent names and the dash placeholder are left out. Sorting
// goes by character code, so "zeta" follows every capitalised name.
TEST(MovementChoices, PickListAndRecordsSortedByCodeWithAllInFront) {
  const Record customers = Record::parse(
      R"([{"business_name":"zeta"},{"business_name":"Acme Ltd"},{"business_name":""},{"business_name":null},{}])");
  const std::vector<MovementRecord> recs = {rec("1", std::nullopt, "R", "Bravo"),
                                            rec("2", std::nullopt, "R", "\u2014"),
                                            rec("3", std::nullopt, "R", "Acme Ltd")};
  EXPECT_EQ(movement_customer_choices(customers, recs),
            (std::vector<std::string>{"All Customers", "Acme Ltd", "Bravo", "zeta"}));
  const Record wastes = Record::parse(R"([{"waste_name":"wood"},{"waste_name":"Metal"}])");
  // "Soil" is not in the pick list; it comes from the loaded records, so a product that is in use
  // can be chosen even when the list lacks it.
  EXPECT_EQ(movement_product_choices(wastes, recs),
            (std::vector<std::string>{"All Products", "Metal", "Soil", "wood"}));
  EXPECT_EQ(movement_customer_choices(Record::array(), {}), std::vector<std::string>{"All Customers"});
}

// The comparison is exact, case included. The fallback is the "All" entry that stands first in the
// list.
TEST(MovementChoices, AVanishedChoiceFallsBackToAll) {
  const std::vector<std::string> choices{"All Customers", "Acme Ltd"};
  EXPECT_EQ(kept_choice(choices, "Acme Ltd"), "Acme Ltd");
  EXPECT_EQ(kept_choice(choices, "Gone Ltd"), "All Customers");
  EXPECT_EQ(kept_choice(choices, "acme ltd"), "All Customers");
}

// Each count is held against the limit by itself, not their sum: 999 + 999 is well over 1000 and
// still means nothing was cut off.
TEST(MovementLimit, EitherQueryFillingTheLimitMeansMore) {
  EXPECT_TRUE(movements_hit_limit(1000, 3, 1000));
  EXPECT_TRUE(movements_hit_limit(3, 1000, 1000));
  EXPECT_FALSE(movements_hit_limit(999, 999, 1000));
  EXPECT_FALSE(movements_hit_limit(1000, 1000, 2000));
}

TEST(MovementCells, FormatsAndCuts) {
  MovementRecord m = rec("1", ymd(2025, 3, 5), "X", "P", "W", 12500);
  m.type_label = "Hazardous WTN";
  EXPECT_EQ(movement_cells(m), (std::array<std::string, 8>{"05/03/2025", "X", "P", "W", "17 05 04", "12.500",
                                                           "Hazardous WTN", "Complete"}));
  EXPECT_EQ(movement_type_colour(m), "AMBER");
  m.date.reset();
  m.type_label = "WTN";
  EXPECT_EQ(movement_cells(m)[0], "\u2014");
  EXPECT_EQ(movement_type_colour(m), "TEXT");
  // Kilograms become tonnes with three decimals. A value that rounds to zero loses its sign, so
  // -0.4 kg reads "0.000" and not "-0.000".
  const std::pair<double, const char*> tonnes[] = {{7250, "7.250"}, {0, "0.000"},    {1, "0.001"},
                                                   {0.4, "0.000"},  {-0.4, "0.000"}, {-1500, "-1.500"}};
  for (auto [kg, want] : tonnes) EXPECT_EQ(tonnes_text(kg), want) << kg;
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  // The cut counts characters, not bytes. These three take 2 + 3 + 4 = 9 bytes in UTF-8, and
  // cutting at byte 3 would split the dash.
  EXPECT_EQ(first_chars("\u00E9\u2014\U0001F600x", 3), "\u00E9\u2014\U0001F600");
  EXPECT_EQ(first_chars("ab", 24), "ab");
}

TEST(MovementSummary, CountsAndTotalTonnes) {
  MovementList l;
  l.assign({rec("a", std::nullopt, "R", "P", "W", 12500), rec("b", std::nullopt, "R", "P", "W", 7250),
            rec("c", std::nullopt, "R", "P", "W", 999999)});
  // Only the shown rows are added up: 12500 + 7250 = 19750 kg, or 19.75t. The third record counts
  // as loaded, but its weight stays out.
  EXPECT_EQ(movements_summary(l, {0, 1}), "2 of 3 loaded movement(s)  \u00B7  19.75t total");
  EXPECT_EQ(movements_summary(l, {}), "0 of 3 loaded movement(s)  \u00B7  0.00t total");
  EXPECT_EQ(movements_empty_text(3), "No movements match these filters.");
  EXPECT_EQ(movements_empty_text(0), "No waste movements found for your account yet.");
}

TEST(MovementSummary, LoadedAtTheLocalTimeOfTheLoad) {
  using namespace std::chrono;
  // Every time lies just short of the next second, so rounding instead of cutting would show:
  // 23:59:59.999999 must read 23:59 and not 00:00.
  const auto at = [](int h, int m, int s) {
    return LocalTime{local_days{year{2025} / 3 / 5} + hours{h} + minutes{m} + seconds{s} +
                     microseconds{999999}};
  };
  struct Case {
    std::optional<LocalTime> loaded;
    std::string want;
  };
  const std::string s = "2 of 3 loaded movement(s)  \u00B7  19.75t total";
  const Case cases[] = {
      {at(14, 5, 59), s + "  \u00B7  loaded 14:05"},
      {at(0, 0, 0), s + "  \u00B7  loaded 00:00"},
      {at(9, 7, 0), s + "  \u00B7  loaded 09:07"},
      {at(23, 59, 59), s + "  \u00B7  loaded 23:59"},
      {std::nullopt, s},  // nothing loaded yet: no time to tell
  };
  for (const auto& c : cases) EXPECT_EQ(with_loaded_at(s, c.loaded), c.want);
  EXPECT_EQ(with_loaded_at("3 of 5 loaded record(s)", at(14, 5, 0)),
            "3 of 5 loaded record(s)  \u00B7  loaded 14:05");
}
