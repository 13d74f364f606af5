/*
 * Fixes which strings is_decimal_number accepts as a whole, with no trimming and no thousands
 * separators.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(Text, DecimalNumberGrammar) {
  struct Case {
    std::string_view text;
    bool decimal;
  };
  // A digit on one side of the point is enough, so "1." and ".5" pass while "." fails, and an
  // exponent needs digits of its own. The last case gives its length explicitly, since the zero
  // byte would otherwise end the text and leave a valid "1".
  const Case cases[] = {
      {"0", true},
      {"12", true},
      {"-12", true},
      {"+12", true},
      {"1.5", true},
      {"1.", true},
      {".5", true},
      {"-.5", true},
      {"1e3", true},
      {"1E-3", true},
      {"2.5e+10", true},
      {".5e1", true},
      {"007", true},
      {"", false},
      {"+", false},
      {"-", false},
      {".", false},
      {"+.", false},
      {"e3", false},
      {"1e", false},
      {"1e+", false},
      {"1.2.3", false},
      {" 1", false},
      {"1 ", false},
      {"1,000", false},
      {"--1", false},
      {"+-1", false},
      {"0x10", false},
      {"inf", false},
      {"nan", false},
      {"1e3.5", false},
      {"\xD9\xA1", false},  // Arabic-Indic one
      {std::string_view("1\0", 2), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarnwick::is_decimal_number(c.text), c.decimal) << "\"" << c.text << "\"";
}
