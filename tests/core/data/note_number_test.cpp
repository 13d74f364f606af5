#include <gtest/gtest.h>

#include "data/processor.h"

using namespace tarnwick;

TEST(NoteNumberPrefix, LettersAndDigitsOfAnyScriptUpperCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"A&B Skip Hire Ltd", "ABS"},
      {"3R Recycling", "3RR"},
      {"", "WTN"},
      {"&&& --- !!!", "WTN"},
      {"   ", "WTN"},
      {"ab", "AB"},
      {"x", "X"},
      {"  j. smith", "JSM"},
      {"\xC3\xA4rger GmbH", "\xC3\x84RG"},  // ärger -> ÄRG
      {"stra\xC3\x9F"
       "e",
       "STR"},  // ß not among the first three
      {"\xC3\x9F"
       "ab",
       "SSAB"},                    // ßab: ß widens after the cut
      {"\xEF\xAC\x81rm", "FIRM"},  // ﬁ ligature is one letter
      {"\xD0\xB6\xD1\x83\xD0\xBA \xD0\xB8 \xD0\xBA\xD0\xBE", "\xD0\x96\xD0\xA3\xD0\x9A"},  // жук и ко -> ЖУК
      {"\xD9\xA3"
       "ab",
       "\xD9\xA3"
       "AB"},  // Arabic-Indic three kept
      {"\xE2\x85\xA0"
       "x",
       "\xE2\x85\xA0"
       "X"},  // Roman numeral one (Nl)
      {"\xC2\xBD"
       "a",
       "\xC2\xBD"
       "A"},  // ½ (No) counts as a digit
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xBB\x83\xE6\xA3\x84", "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xBB\x83"},  // CJK
      {"\xE1\xBE\xB3\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x99\xCE\x92\xCE\x93"},  // ᾳβγ -> ΑΙΒΓ
      {"A\xCC\x88"
       "BC",
       "ABC"},              // a combining mark is no letter
      {"istanbul", "IST"},  // no locale rules
      {"\xFF\xFE"
       "ab!",
       "AB"},                            // stray bytes dropped
      {"\xE2\x82\xAC\xC2\xA3$", "WTN"},  // only currency signs
  };
  for (auto [name, prefix] : cases) EXPECT_EQ(note_number_prefix(name), prefix) << name;
}
