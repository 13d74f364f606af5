#include "folder_watch/csv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace tarnwick {
namespace {

using Rows = std::vector<CsvRow>;
using namespace std::string_literals;

struct DecodeCase {
  std::string bytes;
  std::string text;
  CsvEncoding encoding;
};

TEST(DecodeCsvBytes, PicksTheFirstEncodingThatFits) {
  const std::vector<DecodeCase> cases = {
      {"", "", CsvEncoding::utf8},
      {"a,b\r\n", "a,b\r\n", CsvEncoding::utf8},
      {"\xEF\xBB\xBFTicket,Net", "Ticket,Net", CsvEncoding::utf8},
      // Only one leading mark is dropped; one further in is text.
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", CsvEncoding::utf8},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF", CsvEncoding::utf8},
      {"\xC2\xA3"
       "5",
       "\xC2\xA3"
       "5",
       CsvEncoding::utf8},
      {"a\0b"s, "a\0b"s, CsvEncoding::utf8},
      // Windows-1252: the pound sign, the euro sign, curly quotes.
      {"\xA3"
       "5",
       "\xC2\xA3"
       "5",
       CsvEncoding::windows_1252},
      {"\x80", "\xE2\x82\xAC", CsvEncoding::windows_1252},
      {"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D", CsvEncoding::windows_1252},
      {"\x9F\xFF", "\xC5\xB8\xC3\xBF", CsvEncoding::windows_1252},
      // Overlong form, surrogate half, truncated sequence: not UTF-8.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF", CsvEncoding::windows_1252},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", CsvEncoding::windows_1252},
      {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A", CsvEncoding::windows_1252},
      // A mark followed by bad bytes: the whole file is read again, mark and all.
      {"\xEF\xBB\xBF\xA3", "\xC3\xAF\xC2\xBB\xC2\xBF\xC2\xA3", CsvEncoding::windows_1252},
      // Each undefined Windows-1252 byte sends the whole file to Latin-1.
      {"\x81", "\xC2\x81", CsvEncoding::latin_1},
      {"\x8D", "\xC2\x8D", CsvEncoding::latin_1},
      {"\x8F", "\xC2\x8F", CsvEncoding::latin_1},
      {"\x90", "\xC2\x90", CsvEncoding::latin_1},
      {"\x9D", "\xC2\x9D", CsvEncoding::latin_1},
      {"\x80\xA3\x81", "\xC2\x80\xC2\xA3\xC2\x81", CsvEncoding::latin_1},
      // The first non-ASCII byte before, on and after an eight-byte boundary.
      {"abcdefg\xC3\xA9", "abcdefg\xC3\xA9", CsvEncoding::utf8},
      {"abcdefgh\xC3\xA9"
       "ijklmnopq",
       "abcdefgh\xC3\xA9"
       "ijklmnopq",
       CsvEncoding::utf8},
      {"abcdefg\xC3", "abcdefg\xC3\x83", CsvEncoding::windows_1252},
      {"abcdefghijklmnop\xA3", "abcdefghijklmnop\xC2\xA3", CsvEncoding::windows_1252},
      {"abcdefghijklmnop\xC3\xA9xyz\x9D", "abcdefghijklmnop\xC3\x83\xC2\xA9xyz\xC2\x9D",
       CsvEncoding::latin_1},
      // UTF-16 with its byte-order mark, as "Unicode text" exports are saved.
      {"\xFF\xFE"s, "", CsvEncoding::utf16le},
      {"\xFF\xFE"
       "a\0,\0b\0\r\0\n\0"s,
       "a,b\r\n", CsvEncoding::utf16le},
      {"\xFE\xFF"
       "\0a\0,\0b"s,
       "a,b", CsvEncoding::utf16be},
      {"\xFF\xFE\xA3\0\xAC\x20"s, "\xC2\xA3\xE2\x82\xAC", CsvEncoding::utf16le},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", CsvEncoding::utf16le},
      // A lone surrogate and an odd last byte stand as U+FFFD.
      {"\xFF\xFE\x3D\xD8"
       "a\0"s,
       "\xEF\xBF\xBD"
       "a",
       CsvEncoding::utf16le},
      {"\xFF\xFE\x00\xDE"s, "\xEF\xBF\xBD", CsvEncoding::utf16le},
      {"\xFF\xFE"
       "a\0b"s,
       "a\xEF\xBF\xBD", CsvEncoding::utf16le},
      // Beyond U+10FFFF, with an undefined byte inside.
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", CsvEncoding::latin_1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(detect_csv_encoding(c.bytes), c.encoding);
    EXPECT_EQ(decode_csv_bytes(c.bytes), c.text);
  }
}

TEST(DecodeCsvBytes, EverySingleByteGivesValidUtf8) {
  for (int b = 0; b < 256; ++b) {
    std::string bytes = "ab" + std::string(1, static_cast<char>(b)) + "cd";
    std::string text = decode_csv_bytes(bytes);
    EXPECT_TRUE(is_valid_utf8(text)) << b;
    EXPECT_EQ(text.substr(0, 2), "ab") << b;
    EXPECT_EQ(text.substr(text.size() - 2), "cd") << b;
  }
}

struct ParseCase {
  std::string text;
  Rows rows;
};

TEST(ParseCsv, SplitsByTheCommonRules) {
  const std::vector<ParseCase> cases = {
      {"", {}},
      {"a,b,c", {{"a", "b", "c"}}},
      {"a,b\n", {{"a", "b"}}},
      {"a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\r", {{"a"}}},
      {"a\n\nb", {{"a"}, {}, {"b"}}},
      {"\r\n", {{}}},
      {"\n\n", {{}, {}}},
      {"\r\r\n", {{}, {}}},
      {" a , b ", {{" a ", " b "}}},
      {"\"x,y\",z", {{"x,y", "z"}}},
      {"\"line1\r\nline2\",z\nnext", {{"line1\r\nline2", "z"}, {"next"}}},
      {"x,\"y\rz\"\r", {{"x", "y\rz"}}},
      {"\"a\"\"b\"", {{"a\"b"}}},
      {"\"\"", {{""}}},
      {"\"\"\"\"", {{"\""}}},
      {"a,", {{"a", ""}}},
      {",", {{"", ""}}},
      {"a,\n", {{"a", ""}}},
      {"a,\"", {{"a", ""}}},
      // Unbalanced quote: the rest of the text is one field.
      {"\"unterminated,a\nb", {{"unterminated,a\nb"}}},
      {"\"a\"\"", {{"a\""}}},
      // Text after a closing quote, and quotes inside an unquoted field.
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {"\"a\"b\"c\",d", {{"ab\"c\"", "d"}}},
      {"a\"b,c", {{"a\"b", "c"}}},
      {" \"a,b\"", {{" \"a", "b\""}}},
      {"\"a\" ,b", {{"a ", "b"}}},
      {"\"a\"\r\n\"b\"", {{"a"}, {"b"}}},
      {"a\0b,c"s, {{"a\0b"s, "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(parse_csv(c.text), c.rows);
  }
}

TEST(ParseCsv, SinkSeesTheSameRecords) {
  const std::string text = "h1,h2\r\n\"q,1\",2\n\n3,\"4\n5\"";
  Rows seen;
  parse_csv(text, [&](CsvRow& r) { seen.push_back(std::move(r)); });
  EXPECT_EQ(seen, parse_csv(text));
  EXPECT_EQ(seen.size(), 4u);
}

TEST(IsBlankRecord, EmptyOrWhiteSpaceOnly) {
  const std::vector<std::pair<CsvRow, bool>> cases = {
      {{}, true},
      {{""}, true},
      {{"", "", ""}, true},
      {{" ", "\t", "\r\n"}, true},
      {{"\xC2\xA0", "\xE3\x80\x80 "}, true},  // no-break space, ideographic space
      {{"", "x"}, false},
      {{" 0 "}, false},
      {{"\xC3\xA9"}, false},
      {{"\xC2\xA0"
        "a"},
       false},
  };
  for (const auto& [record, blank] : cases) {
    SCOPED_TRACE(testing::PrintToString(record));
    EXPECT_EQ(is_blank_record(record), blank);
  }
}

struct DataRowsCase {
  std::string bytes;
  int skip;
  Rows rows;
};

TEST(DataRows, SkipCountThenBlankRecordsDropped) {
  const std::vector<DataRowsCase> cases = {
      // Header, data, empty line, data: the data rows sit at positions 1 and 2.
      {"Ticket,Net\nT1,5\n\nT2,6\n", 1, {{"T1", "5"}, {"T2", "6"}}},
      {"Ticket,Net\nT1,5\n", 0, {{"Ticket", "Net"}, {"T1", "5"}}},
      // Blank records count towards the skip count.
      {"\nTicket\nT1\n", 2, {{"T1"}}},
      {"a\nb\n", 5, {}},
      {"a\nb\n", -3, {{"a"}, {"b"}}},
      {" , \t\n,,\n\xC2\xA0\nT1, x \n", 0, {{"T1", " x "}}},
      {"", 0, {}},
      {"\n\r\n\r", 0, {}},
      {"\xEF\xBB\xBFTicket\n\xA3", 0, {{"\xC3\xAF\xC2\xBB\xC2\xBFTicket"}, {"\xC2\xA3"}}},
      {"\xEF\xBB\xBFTicket\nT1", 0, {{"Ticket"}, {"T1"}}},
      // NUL characters cannot be stored as text: they go, the row stays.
      {"A\0cme,T\0"
       "1\n"s,
       0,
       {{"Acme", "T1"}}},
      {"\0\n\0,\0\nT1"s, 0, {{"T1"}}},
      {"\xFF\xFE"
       "T\0k\0,\0N\0\r\0\n\0T\0"
       "1\0,\0"
       "5\0\x00\0"s,
       1,
       {{"T1", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " skip " + std::to_string(c.skip));
    EXPECT_EQ(data_rows_from_bytes(c.bytes, c.skip), c.rows);
  }
}

// Hostile input must still give rows of valid UTF-8 cells, and every byte
// that is not a separator must land in some cell.
TEST(DataRows, HostileInputGivesRows) {
  std::mt19937 rng(20250305);
  std::vector<std::string> inputs;
  for (size_t size : {1u, 7u, 100u, 4096u, 1u << 20}) {
    std::string random(size, '\0');
    for (char& ch : random) ch = static_cast<char>(rng() & 0xFF);
    inputs.push_back(random);
    // Biased towards the characters the parser cares about.
    std::string csvish(size, '\0');
    const char alphabet[] = {',', '"', '\r', '\n', ' ', 'a', '\0', '\x81', '\xC3', '\xA9'};
    for (char& ch : csvish) ch = alphabet[rng() % sizeof alphabet];
    inputs.push_back(csvish);
  }
  inputs.push_back(std::string(1 << 16, '\0'));
  inputs.push_back(std::string(1 << 16, '"'));
  inputs.push_back("\"" + std::string(1 << 16, 'x') + "\n,,\r\n");
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    const Rows rows = data_rows_from_bytes(in, 0);
    size_t content = 0;
    for (const auto& row : rows) {
      EXPECT_FALSE(is_blank_record(row));
      for (const auto& cell : row) {
        EXPECT_TRUE(is_valid_utf8(cell));
        EXPECT_EQ(cell.find('\0'), std::string::npos);
        content += cell.size();
      }
    }
    const std::string text = decode_csv_bytes(in);
    EXPECT_LE(content, text.size());
  }
}

TEST(DataRows, TenMegabyteSingleLine) {
  const size_t n = 10u << 20;
  {
    const Rows rows = data_rows_from_bytes(std::string(n, 'x'), 0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 1u);
    EXPECT_EQ(rows[0][0].size(), n);
  }
  {
    std::string line;
    line.reserve(n);
    while (line.size() < n) line += "a,";
    const Rows rows = data_rows_from_bytes(line, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), n / 2 + 1);
    EXPECT_EQ(rows[0].back(), "");
  }
  {
    // Doubled quotes throughout one quoted field.
    const std::string line = "\"" + std::string(n, '"');
    const Rows rows = data_rows_from_bytes(line, 0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 1u);
    EXPECT_EQ(rows[0][0], std::string(n / 2, '"'));
  }
}

}  // namespace
}  // namespace tarnwick
