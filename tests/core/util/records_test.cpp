/*
 * Fixes the different notions of an empty value in the record helpers, and how fields are read
 * when they may be missing. The strictest test is is_filled, then is_set, then is_present;
 * first_text follows the last of these.
 */
#include "records.h"

#include <gtest/gtest.h>

using tarnwick::Record;

TEST(Records, SetAndFilled) {
  // The two tests differ only for text made of white space, the no-break space included: it is set
  // but not filled. Zero, false and empty containers are neither.
  struct Case {
    Record v;
    bool set, filled;
  };
  const Case cases[] = {
      {nullptr, false, false},
      {"", false, false},
      {0, false, false},
      {0.0, false, false},
      {false, false, false},
      {Record::array(), false, false},
      {Record::object(), false, false},
      {" \t", true, false},
      {"\xC2\xA0", true, false},
      {"x", true, true},
      {1, true, true},
      {-0.5, true, true},
      {true, true, true},
      {Record::array({1}), true, true},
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
  // A lookup in something that is not an object yields null instead of throwing, so callers need
  // no type check first.
  EXPECT_TRUE(tarnwick::field(Record::array({1, 2}), "a").is_null());
  EXPECT_TRUE(tarnwick::field(Record(), "a").is_null());
  EXPECT_EQ(tarnwick::field_text(Record{{"n", 2.5}}, "n"), "2.5");
}

TEST(Records, PresentIsLooserThanSet) {
  // Only null and the empty string count as absent. Zero, false and empty containers are present
  // here, though the first test calls them not set.
  struct Case {
    Record v;
    bool present;
  };
  const Case cases[] = {
      {nullptr, false},
      {"", false},
      {" ", true},
      {"x", true},
      {0, true},
      {0.0, true},
      {false, true},
      {Record::array(), true},
      {Record::object(), true},
      {"\xC2\xA0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwick::is_present(c.v), c.present) << c.v.dump();
}

TEST(Records, FirstTextTakesTheFirstPresentValue) {
  const Record row = {{"empty", ""}, {"none", nullptr}, {"zero", 0}, {"name", "Acme"}, {"flag", false}};
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* fallback;
    const char* want;
  };
  const Case cases[] = {
      {"empty", "none", "name", "-", "Acme"},
      {"missing", "zero", "name", "-", "0"},
      {"empty", "flag", "name", "-", "false"},
      {"name", "zero", "flag", "-", "Acme"},
      {"empty", "none", "missing", "fallback", "fallback"},
  };
  for (const auto& c : cases) {
    using tarnwick::field;
    // The addresses can be taken because field returns a reference, for a missing key too. Because
    // zero and false count as present, they win over a later name and read "0" and "false".
    EXPECT_EQ(tarnwick::first_text({&field(row, c.a), &field(row, c.b), &field(row, c.c)}, c.fallback),
              c.want)
        << c.a << " " << c.b << " " << c.c;
  }
  EXPECT_EQ(tarnwick::first_text({}, "fallback"), "fallback");
}
