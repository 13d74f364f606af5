#include "util/unicode.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(Unicode, JsLowerFullMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xC3\x84RGER GmbH", "\xC3\xA4rger gmbh"},             // ÄRGER GmbH
      {"\xC4\xB0", "i\xCC\x87"},                              // İ -> i̇
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final ς)
      {"\xCE\xA3", "\xCF\x83"},                               // lone Σ -> σ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},               // ΣΑ: not final
      {"ABC xyz", "abc xyz"},
      {"\xC3\x9F", "\xC3\x9F"},                               // ß stays (no folding)
  };
  for (auto [in, out] : cases) EXPECT_EQ(js_lower(in), out) << in;
}

TEST(Unicode, TrimAndUpper) {
  EXPECT_EQ(trim_ws("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_ws("   "), "");
  EXPECT_EQ(unicode_upper("stra\xC3\x9F" "e \xEF\xAC\x81n"), "STRASSE FIN");
  EXPECT_EQ(unicode_upper("\xE1\xBE\xB3"), "\xCE\x91\xCE\x99");  // alpha with ypogegrammeni -> AI
  EXPECT_TRUE(is_letter_or_digit(U'\u0416'));  // Ж
  EXPECT_TRUE(is_letter_or_digit(U'\u0663'));  // Arabic-Indic three
  EXPECT_FALSE(is_letter_or_digit(U'-'));
}

TEST(Unicode, InvalidBytesBecomeReplacement) {
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
  EXPECT_EQ(to_utf8(to_u32("a\xFF")), "a\xEF\xBF\xBD");
}
