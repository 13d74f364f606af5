#include "util/unicode.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(Unicode, JsLowerFullMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xC3\x84RGER GmbH", "\xC3\xA4rger gmbh"},                                // ÄRGER GmbH
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i̇
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final ς)
      {"\xCE\xA3", "\xCF\x83"},                                                  // lone Σ -> σ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: not final
      {"ABC xyz", "abc xyz"},
      {"\xC3\x9F", "\xC3\x9F"},  // ß stays (no folding)
  };
  for (auto [in, out] : cases) EXPECT_EQ(js_lower(in), out) << in;
}

TEST(Unicode, TrimAndUpper) {
  EXPECT_EQ(trim_ws("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_ws("   "), "");
  EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                          "e \xEF\xAC\x81n"),
            "STRASSE FIN");
  EXPECT_EQ(unicode_upper("\xE1\xBE\xB3"), "\xCE\x91\xCE\x99");  // alpha with ypogegrammeni -> AI
  EXPECT_TRUE(is_letter_or_digit(U'\u0416'));                    // Ж
  EXPECT_TRUE(is_letter_or_digit(U'\u0663'));                    // Arabic-Indic three
  EXPECT_FALSE(is_letter_or_digit(U'-'));
}

TEST(Unicode, InvalidBytesBecomeReplacement) {
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
  EXPECT_EQ(to_utf8(to_u32("a\xFF")), "a\xEF\xBF\xBD");
}

// Final sigma as JavaScript decides it: the letters before and after are looked
// at past case-ignorable marks, and "cased" includes letters without a mapping.
TEST(Unicode, FinalSigmaContexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xC2\xAA\xCE\xA3", "\xC2\xAA\xCF\x82"},                    // ªΣ: ª is cased -> final
      {"A\xCE\xA3\xC2\xBA", "a\xCF\x83\xC2\xBA"},                  // AΣº: cased after -> not final
      {"A\xCE\xA3\xF0\x9F\x84\xB0", "a\xCF\x83\xF0\x9F\x84\xB0"},  // AΣ🄰 (squared A is cased)
      {"A\xCE\x87\xCE\xA3", "a\xCE\x87\xCF\x82"},                  // A·Σ: ano teleia is ignorable
      {"A\xCE\xA3\xE2\x80\xA7"
       "B",
       "a\xCF\x83\xE2\x80\xA7"
       "b"},  // AΣ‧B: hyphenation point skipped
      {"A\xCE\xA3\xEF\xBC\x9A"
       "B",
       "a\xCF\x83\xEF\xBC\x9A"
       "b"},  // fullwidth colon skipped
      {"A\xCE\xA3\xD5\x9F"
       "B",
       "a\xCF\x83\xD5\x9F"
       "b"},  // Armenian abbreviation mark skipped
      {"A\xCE\xA3'", "a\xCF\x82'"},
      {"A\xCE\xA3 B", "a\xCF\x82 b"},  // a space is neither: final
      {"1\xCE\xA3", "1\xCF\x83"},      // a digit is not cased
  };
  for (auto [in, out] : cases) EXPECT_EQ(js_lower(in), out) << in;
}

TEST(Unicode, TrimKeepsTheInnerBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC2\xA0"
       "a\xFF"
       "b\xC2\xA0",
       "a\xFF"
       "b"},                                    // invalid byte inside stays as it is
      {"\xE3\x80\x80\xE9t\xE9 ", "\xE9t\xE9"},  // Latin-1 bytes at the ends are not spaces
      {" \xE2\x80\x83x\xE2\x80\xA8", "x"},      // em space, line separator
      {"\xC2\xA0\xE2\x80\x83", ""},
      {"\xC2\xA0\xC2", "\xC2"},            // truncated sequence at the end
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // U+FEFF is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_ws(in), out) << in;
}

TEST(Unicode, SurrogatesAreNotEncoded) {
  for (char32_t cp : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDFFF), char32_t(0x110000)}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << std::hex << unsigned(cp);
    EXPECT_TRUE(is_valid_utf8(out));
  }
  std::string ok;
  append_utf8(ok, 0x1F600);
  EXPECT_EQ(ok, "\xF0\x9F\x98\x80");
}
