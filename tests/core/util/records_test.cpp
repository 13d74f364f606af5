#include "records.h"

#include <gtest/gtest.h>

using tarnwick::Record;

TEST(Records, SetAndFilled) {
  struct Case { Record v; bool set, filled; };
  const Case cases[] = {
      {nullptr, false, false}, {"", false, false}, {0, false, false}, {0.0, false, false},
      {false, false, false}, {Record::array(), false, false}, {Record::object(), false, false},
      {" \t", true, false}, {"\xC2\xA0", true, false}, {"x", true, true}, {1, true, true},
      {-0.5, true, true}, {true, true, true}, {Record::array({1}), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::is_set(c.v), c.set) << c.v.dump();
    EXPECT_EQ(tarnwick::is_filled(c.v), c.filled) << c.v.dump();
  }
}

TEST(Records, FieldOfMissingKeyOrNonObjectIsNull) {
  Record r = {{"a", 1}};
  EXPECT_EQ(tarnwick::field(r, "a"), 1);
  EXPECT_TRUE(tarnwick::field(r, "b").is_null());
  EXPECT_TRUE(tarnwick::field(Record::array({1, 2}), "a").is_null());
  EXPECT_TRUE(tarnwick::field(Record(), "a").is_null());
  EXPECT_EQ(tarnwick::field_text(Record{{"n", 2.5}}, "n"), "2.5");
}
