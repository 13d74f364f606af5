/*
 * Checks the export of the shown movements as a CSV file that a spreadsheet can open without
 * running cell text as a formula. A text first gets an apostrophe in front if it would start a
 * formula, then quotes if it holds a character special to CSV, and the rows are joined behind a
 * byte-order mark and a header. The whole export is read back with the CSV parser to show that
 * nothing shifts between columns.
 */
#include "movements/movements_csv.h"

#include <gtest/gtest.h>

#include "folder_watch/csv.h"
#include "movement_rec.h"

using namespace tarnwick;
using namespace std::chrono;

TEST(MovementsCsv, NeutralisesFormulaStarts) {
  // Tab and carriage return count as starts too. An equals sign further in does no harm and stays,
  // and a text that already begins with an apostrophe gets no second one.
  const std::pair<const char*, const char*> cases[] = {
      {"=SUM(A1)", "'=SUM(A1)"}, {"+44 1234", "'+44 1234"}, {"-2", "'-2"},  {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},           {"\rx", "'\rx"},           {"a=b", "a=b"}, {"", ""},
      {"'quoted", "'quoted"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(neutralise_formula(in), want) << in;
}

// Spreadsheets trim leading spaces on import and then read the rest: the first
// character past them decides, not the first byte.
TEST(MovementsCsv, NeutralisesFormulaStartsBehindLeadingSpaces) {
  // The apostrophe goes before the spaces, which are kept, so the text itself is not altered.
  // Spaces with nothing behind them need none.
  const std::pair<const char*, const char*> cases[] = {
      {" =1+1", "' =1+1"},
      {"   +44 1234", "'   +44 1234"},
      {" -2", "' -2"},
      {"  @cmd", "'  @cmd"},
      {"\n=HYPERLINK(x)", "'\n=HYPERLINK(x)"},
      {"\u00A0=1+1", "'\u00A0=1+1"},              // no-break space
      {"\u2003\u3000=1+1", "'\u2003\u3000=1+1"},  // em space, ideographic space
      {"\u202F\u205F+1", "'\u202F\u205F+1"},      // narrow no-break, medium maths space
      {"\u1680-1", "'\u1680-1"},                  // ogham space mark
      {"\u200B=1", "'\u200B=1"},                  // zero-width space
      {"\uFEFF@x", "'\uFEFF@x"},                  // byte-order mark as a character
      {" \u00A0 \t=1", "' \u00A0 \t=1"},          // a mix, tab inside
      {"  plain text", "  plain text"},           // spaces before ordinary text stay as they are
      {"\u00A0Acme", "\u00A0Acme"},
      {"   ", "   "},  // only spaces
      {" a=b", " a=b"},
      {" 'quoted", " 'quoted"},
      {"\u00A0\u00A0", "\u00A0\u00A0"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(neutralise_formula(in), want) << in;
}

TEST(MovementsCsv, QuotesAsRfc4180) {
  // Quotes are put round a field only when it holds a comma, a quote or a line break, and each
  // quote inside is doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rx", "\"cr\rx\""},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(csv_field(in), want) << in;
}

TEST(MovementsCsv, ReadsBackAsTheShownRows) {
  MovementList l;
  l.assign({
      rec("a", year{2025} / 3 / 5, "=HYPERLINK(\"x\")", "Acme, \"Ltd\"", "two\r\nlines", 12500),
      rec("b", std::nullopt, "-7", "@home", "\tTabbed", -1500),
      rec("c", year{2025} / 12 / 31, "#57", "\u00C9toile \u2014 S\u00E0rl", "\u2014", 0.4),
  });
  // The positions are given out of load order on purpose: the file must follow the order on
  // screen, here "c", "a", "b".
  const std::string csv = movements_csv(l, {2, 0, 1});
  ASSERT_EQ(csv.substr(0, 3), kUtf8Bom);
  EXPECT_NE(csv.find("\r\n"), std::string::npos);
  const std::vector<CsvRow> rows = parse_csv(decode_csv_bytes(csv));
  // Dates are written year first and a missing one is left empty, unlike the cells on screen. The
  // apostrophe is for texts only: the reference "-7" gets one, while the weight -1500 kg stays the
  // number "-1.500".
  const std::vector<CsvRow> want = {
      {"Date", "Reference", "Producer", "Waste", "EWC Code", "Net (t)", "Type", "Status"},
      {"2025-12-31", "#57", "\u00C9toile \u2014 S\u00E0rl", "\u2014", "17 05 04", "0.000", "WTN", "Complete"},
      {"2025-03-05", "'=HYPERLINK(\"x\")", "Acme, \"Ltd\"", "two\r\nlines", "17 05 04", "12.500", "WTN",
       "Complete"},
      {"", "'-7", "'@home", "'\tTabbed", "17 05 04", "-1.500", "WTN", "Complete"},
  };
  EXPECT_EQ(rows, want);
  // With no rows the file still has its mark and its header line.
  EXPECT_EQ(movements_csv(MovementList{}, {}),
            std::string(kUtf8Bom) + "Date,Reference,Producer,Waste,EWC Code,Net (t),Type,Status\r\n");
}

TEST(MovementsCsv, FileNameCarriesTheDate) {
  EXPECT_EQ(movements_csv_file_name(year{2025} / 3 / 5), "waste-movements-2025-03-05.csv");
}
