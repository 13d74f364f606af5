/*
 * Pins down how a row of CSV cells becomes a checked record. A column map picks a cell, the cell
 * is trimmed, weights and dates are converted, and the result is a record with a fixed set of keys
 * that validation then judges. Conversion fails softly: an unreadable weight becomes 0 and an
 * unreadable date an empty string, so bad input shows up in validation or as a blank field. Beside
 * that path, the untouched cells are kept as a raw record, and a row without a ticket gets a
 * reference made from its file name and row number. The tests are tables of inputs and expected
 * values, and the only data they share is one constant column map.
 */
#include "folder_watch/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "folder_watch/csv.h"
#include "util/unicode.h"

namespace tarnwick {
namespace {

using Row = std::vector<std::string>;

TEST(GetCol, TrimmedCellOrDefault) {
  // The third cell starts with a no-break space and ends with an em space, so trimming has to know
  // Unicode spaces. Its literal is split because a hex escape takes in each hex digit that
  // follows, and the letter b would become part of the escape.
  const Row row = {" a ", "",
                   "\xC2\xA0"
                   "b\xE2\x80\x83",
                   "x y", "\t\r\n"};
  struct Case {
    int index;
    std::string dflt;
    std::string want;
  };
  // The row has five cells, so index 5 is the first one past the end. Negative indexes do not
  // count back from the end; they give the default like any other index outside the row. The
  // default itself is returned untrimmed, as " d " shows.
  const std::vector<Case> cases = {
      {0, "", "a"},   {1, "", ""}, {2, "", "b"},  {3, "", "x y"},          {4, "", ""},  {-1, "", ""},
      {-7, "d", "d"}, {5, "", ""}, {5, "d", "d"}, {1000000, " d ", " d "}, {1, "d", ""},  // an empty cell
                                                                                          // that exists is
                                                                                          // not the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(_get_col(row, c.index, c.dflt), c.want);
  }
  EXPECT_EQ(_get_col({}, 0), "");
}

// Commas are dropped wherever they stand, with no check for groups of three: "1,2,3" reads as 123,
// and "1,500" in tonnes is 1500 * 1000 = 1500000. The unit must match "tonnes" exactly, case
// included; other units leave the number as it is.
TEST(WeightValue, ReadsPlainDecimalsInKilograms) {
  struct Case {
    std::string text;
    std::string unit;
    double want;
  };
  const std::vector<Case> cases = {
      {"", "kg", 0},
      {"0", "kg", 0},
      {"1,234.5", "kg", 1234.5},
      {"12.34", "tonnes", 12340},
      {"1.5", "tonnes", 1500},
      {"1,500", "tonnes", 1500000},
      {"1,2,3", "kg", 123},
      {"-5", "kg", -5},
      {"-1.5", "tonnes", -1500},
      {"+7", "kg", 7},
      {"  42 ", "kg", 42},
      {".5", "kg", 0.5},
      {"5.", "kg", 5},
      {"1e3", "kg", 1000},
      {"2.5E-1", "kg", 0.25},
      {"1e+2", "tonnes", 100000},
      {"007", "kg", 7},
      {"12", "KG", 12},
      {"12", "Tonnes", 12},  // only "tonnes" scales
      {"12", "", 12},
      // Not numbers.
      {"-", "kg", 0},
      {"n/a", "kg", 0},
      {".", "kg", 0},
      {"+", "kg", 0},
      {"1e", "kg", 0},
      {"e3", "kg", 0},
      {"1.2.3", "kg", 0},
      {"--5", "kg", 0},
      {"1 000", "kg", 0},
      {"12kg", "kg", 0},
      {"0x10", "kg", 0},
      {"inf", "kg", 0},
      {"nan", "kg", 0},
      {"\xEF\xBC\x95", "kg", 0},  // a full-width digit
      // Past the range of a double, before or after scaling.
      {"1e400", "kg", 0},
      {"1e308", "tonnes", 0},
      {"1e-400", "kg", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.unit);
    // This comparison allows a few units of rounding in the last place, which the multiplication
    // by 1000 may cause. NaN never compares equal, so the "nan" case really has to come back as 0.
    EXPECT_DOUBLE_EQ(weight_value(c.text, c.unit), c.want);
  }
}

// Day, month and time parts may have one or two digits, but the year needs exactly four. Any run
// of whitespace may separate date and time. A time without seconds is accepted only with slashes,
// so "2025-03-05 14:07" gives an empty string.
TEST(Ts, SevenFormatsMatchingTheWholeText) {
  struct Case {
    std::string text;
    std::string want;
  };
  // There is no second try with the month first: "02/25/2025" fails because 25 is no month, while
  // "01/02/2025" reads as 1 February. Dates are checked against the calendar, so 29 February
  // passes in 2000, which divides by 400, but not in 1900.
  const std::vector<Case> cases = {
      {"05/03/2025 14:07:09", "2025-03-05T14:07:09"},
      {"5/3/2025 14:07", "2025-03-05T14:07:00"},
      {"05/03/2025", "2025-03-05T00:00:00"},
      {"2025-03-05 14:07:09", "2025-03-05T14:07:09"},
      {"2025-03-05", "2025-03-05T00:00:00"},
      {"05-03-2025 14:07:09", "2025-03-05T14:07:09"},
      {"05-03-2025", "2025-03-05T00:00:00"},
      {"01/02/2025", "2025-02-01T00:00:00"},  // day first
      {"5/3/2025 1:2:3", "2025-03-05T01:02:03"},
      {"2025-3-5 7:05:09", "2025-03-05T07:05:09"},
      {"5-3-2025", "2025-03-05T00:00:00"},
      {"05/03/2025   14:07:09", "2025-03-05T14:07:09"},
      {"05/03/2025\t14:07", "2025-03-05T14:07:00"},
      {"05/03/2025\xC2\xA0\xE2\x80\x83"
       "14:07:09",
       "2025-03-05T14:07:09"},
      {"  05/03/2025 14:07:09 ", "2025-03-05T14:07:09"},
      {"29/02/2024", "2024-02-29T00:00:00"},
      {"29/02/2000", "2000-02-29T00:00:00"},
      {"31/12/9999 23:59:59", "9999-12-31T23:59:59"},
      {"01/01/0001", "0001-01-01T00:00:00"},
      {"", ""},
      {"   ", ""},
      // No format fits.
      {"02/25/2025", ""},
      {"2025-03-05 14:07", ""},
      {"05/03/25", ""},
      {"05/03/02025", ""},
      {"005/03/2025", ""},
      {"05/03/2025T14:07:09", ""},
      {"2025-03-05T14:07:09", ""},
      {"05/03/2025 14:07:09.5", ""},
      {"05/03/2025 14:07:09 x", ""},
      {"05/03/2025 14", ""},
      {"05/03/202514:07", ""},
      {"05 /03/2025", ""},
      {"2025/03/05", ""},
      {"05.03.2025", ""},
      {"05-03-2025 14:07", ""},
      {"\xEF\xBC\x90\xEF\xBC\x95/03/2025", ""},  // full-width digits
      // Out of range or not a real date.
      {"31/02/2025", ""},
      {"29/02/2025", ""},
      {"29/02/1900", ""},
      {"31/04/2025", ""},
      {"00/03/2025", ""},
      {"05/00/2025", ""},
      {"05/13/2025", ""},
      {"32/01/2025", ""},
      {"05/03/0000", ""},
      {"05/03/2025 24:00", ""},
      {"05/03/2025 12:60", ""},
      {"05/03/2025 12:00:60", ""},
      {"05/03/2025 123:00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_ts(c.text), c.want);
  }
}

// Columns of a typical export: Ticket, Date In, Date Out, Vehicle, Customer,
// Haulier, Consignee, Product, Code, Gross, Tare, Net, Comments.
const Record kColMap = {{"ticket_id", 0},    {"date_in", 1},      {"date_out", 2},       {"vehicle_reg", 3},
                        {"company_name", 4}, {"haulier_name", 5}, {"consignee_name", 6}, {"product_name", 7},
                        {"product_code", 8}, {"gross_weight", 9}, {"tare_weight", 10},   {"net_weight", 11},
                        {"comments", 12}};

TEST(BuildMappedRow, ThirteenKeysInOrder) {
  const Row row = {" T-100 ",  "05/03/2025 14:07:09", "5/3/2025 15:10", " AB12 CDE", "Acme Ltd ", "Haul Co",
                   "Tip Site", "Mixed waste",         "20 03 01",       "12,500",    "4,000.5",   "8499.5",
                   "  late  "};
  const Record want = Record::parse(R"({
    "company_name": "Acme Ltd", "haulier_name": "Haul Co", "consignee_name": "Tip Site",
    "product_name": "Mixed waste", "product_code": "20 03 01", "gross_weight": 12500.0,
    "tare_weight": 4000.5, "net_weight": 8499.5, "date_in": "2025-03-05T14:07:09",
    "date_out": "2025-03-05T15:10:00", "ticket_id": "T-100", "vehicle_reg": "AB12 CDE",
    "comments": "late"})");
  const Record m = _build_mapped_row(row, kColMap, "kg");
  EXPECT_EQ(m, want);
  // The text also shows how numbers are written: a float prints as 12500.0 and an integer as
  // 12500.
  EXPECT_EQ(m.dump(), want.dump());  // same key order
  // The JSON library treats 12500 and 12500.0 as equal, so comparing records does not prove that
  // the weights are stored as floats.
  for (const char* w : {"gross_weight", "tare_weight", "net_weight"})
    EXPECT_TRUE(m[w].is_number_float()) << w;
}

TEST(BuildMappedRow, UnmappedShortAndOddColumnMaps) {
  const Row row = {"T1", "Acme", "1.5", "n/a"};
  struct Case {
    const char* name;
    Record col_map;
    std::string unit;
    std::string company;
    double net;
    double gross;
    std::string ticket;
  };
  // A float index is cut to its whole part, so 2.9 picks column 2 and reads "1.5". Strings,
  // booleans and null count as unmapped, and the string "1" is not parsed. Indexes too large for
  // an int must also end up as unmapped, since converting such a double to an int is undefined in
  // C++.
  const std::vector<Case> cases = {
      {"empty map", Record::object(), "kg", "", 0, 0, ""},
      {"null map", nullptr, "kg", "", 0, 0, ""},
      {"tonnes",
       {{"company_name", 1}, {"net_weight", 2}, {"gross_weight", 3}},
       "tonnes",
       "Acme",
       1500,
       0,
       ""},
      {"past the row", {{"company_name", 9}, {"net_weight", 4}, {"ticket_id", 0}}, "kg", "", 0, 0, "T1"},
      {"explicit -1", {{"company_name", -1}, {"net_weight", -1}}, "kg", "", 0, 0, ""},
      {"float index", {{"company_name", 1.0}, {"net_weight", 2.9}}, "kg", "Acme", 1.5, 0, ""},
      {"not numbers",
       {{"company_name", "1"}, {"net_weight", true}, {"ticket_id", nullptr}},
       "kg",
       "",
       0,
       0,
       ""},
      {"huge", {{"company_name", 1e300}, {"net_weight", 99999999999LL}}, "kg", "", 0, 0, ""},
      {"unknown key", {{"company", 1}, {"ticket_id", 0u}}, "kg", "", 0, 0, "T1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Record m = _build_mapped_row(row, c.col_map, c.unit);
    // This has to stop the test on a mismatch, because the loop below indexes kMappedFields by the
    // record's position and extra keys would run past its end.
    ASSERT_EQ(m.size(), kMappedFields.size());
    size_t k = 0;
    for (auto it = m.begin(); it != m.end(); ++it, ++k) EXPECT_EQ(it.key(), kMappedFields[k]);
    EXPECT_EQ(m["company_name"], c.company);
    EXPECT_DOUBLE_EQ(m["net_weight"].get<double>(), c.net);
    EXPECT_DOUBLE_EQ(m["gross_weight"].get<double>(), c.gross);
    EXPECT_EQ(m["ticket_id"], c.ticket);
    // None of these maps names date_in or comments, so both must still be present as empty
    // strings.
    EXPECT_EQ(m["date_in"], "");
    EXPECT_EQ(m["comments"], "");
  }
}

// A ColumnMap holds the same indexes as the record form. An unmapped field is -1, which lies
// outside any row and so leads to the default when the cell is read.
TEST(ResolveColMap, MatchesTheRecordForm) {
  const ColumnMap cols = resolve_col_map(kColMap);
  for (size_t i = 0; i < kMappedFields.size(); ++i)
    EXPECT_EQ(cols.of(kMappedFields[i]), kColMap[std::string(kMappedFields[i])].get<int>());
  EXPECT_EQ(cols.of("nonsense"), -1);
  EXPECT_EQ(ColumnMap().of("company_name"), -1);
}

TEST(ValidateMapped, MessagesInOrder) {
  struct Case {
    Record mapped;
    std::vector<std::string> errors;
  };
  // The net weight must be a JSON number above zero: the integer 3 passes, the string "12" does
  // not, and neither does -0.0. A missing key and a null are judged the same way, and the company
  // message comes before the weight message.
  const std::vector<Case> cases = {
      {{{"company_name", "Acme"}, {"net_weight", 5.0}}, {}},
      {{{"company_name", "Acme"}, {"net_weight", 0.001}}, {}},
      {{{"company_name", ""}, {"net_weight", 5.0}}, {"Missing company name"}},
      {{{"company_name", "Acme"}, {"net_weight", 0.0}}, {"Missing or zero net weight"}},
      {{{"company_name", "Acme"}, {"net_weight", -5.0}}, {"Missing or zero net weight"}},
      {{{"company_name", "Acme"}, {"net_weight", -0.0}}, {"Missing or zero net weight"}},
      {{{"company_name", ""}, {"net_weight", 0.0}}, {"Missing company name", "Missing or zero net weight"}},
      {Record::object(), {"Missing company name", "Missing or zero net weight"}},
      {{{"company_name", nullptr}, {"net_weight", nullptr}},
       {"Missing company name", "Missing or zero net weight"}},
      {{{"company_name", "Acme"}, {"net_weight", 3}}, {}},
      {{{"company_name", "Acme"}, {"net_weight", "12"}}, {"Missing or zero net weight"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapped.dump());
    const Record v = validate_mapped(c.mapped);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.begin().key(), "validation_status");
    EXPECT_EQ(v["validation_status"], c.errors.empty() ? "valid" : "invalid");
    // A valid row carries an empty array here, not null, so readers can loop over the errors
    // without a check.
    EXPECT_EQ(v["validation_errors"], Record(c.errors));
    EXPECT_TRUE(v["validation_errors"].is_array());
  }
}

TEST(ValidateMapped, MappedNetWeightCells) {
  // 0, a lone dash, n/a and an empty cell all read as 0; -5 passes through.
  for (const std::string cell : {"0", "-", "n/a", "", "-5"}) {
    SCOPED_TRACE(cell);
    const Record m = _build_mapped_row({"Acme", cell}, Record{{"company_name", 0}, {"net_weight", 1}}, "kg");
    EXPECT_DOUBLE_EQ(m["net_weight"].get<double>(), cell == "-5" ? -5.0 : 0.0);
    // The record does not keep why a weight is 0, so all these cells get the same message. The
    // company is filled in so that the weight is the only thing at fault.
    EXPECT_EQ(validate_mapped(m)["validation_errors"], Record::array({"Missing or zero net weight"}));
  }
}

TEST(BuildRawData, EveryCellUntrimmedUnderItsIndex) {
  // An empty row gives an empty object, not null.
  EXPECT_EQ(build_raw_data({}), Record::object());
  const Record raw = build_raw_data({" a ", "", "b,c", "\"q\""});
  EXPECT_EQ(raw.dump(), R"({"0":" a ","1":"","2":"b,c","3":"\"q\""})");
}

TEST(BuildRawData, MovingTheRowGivesTheSameRecord) {
  Row row = {" a ", "", std::string(100, 'x'), "\xC2\xA0"};
  // The copy is made first because the row may be left empty once it has been moved from.
  const Record copied = build_raw_data(row);
  EXPECT_EQ(build_raw_data(std::move(row)).dump(), copied.dump());
}

// The text written straight from the cells is the record's own JSON text.
TEST(BuildRawData, ItsJsonWrittenFromTheCellsIsTheRecordsText) {
  // Twelve cells take the keys to "10" and "11", so keys of two digits are covered too.
  Row twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("c" + std::to_string(i));
  const Row cases[] = {
      {},
      {""},
      {" a ", "", "b,c", "\"q\"", "back\\slash"},
      {"\xC2\xA0", "Ünïcødé — £5", "tab\there\nline\r\x01\x7f", "\xFF broken \xC3"},
      twelve,
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row));
    // The text already in the string must survive, because the function appends.
    std::string got = "prefix,";
    append_raw_data_json(got, row);
    // The JSON library throws on broken UTF-8 by default. The replace handler writes a replacement
    // character instead, and the direct writer must do the same for the \xFF and the cut-off \xC3.
    // Passing false keeps characters such as £ unescaped.
    EXPECT_EQ(got, "prefix," + build_raw_data(row).dump(-1, ' ', false, Record::error_handler_t::replace));
  }
}

TEST(TrimWsView, AgreesWithTrimWsAndPointsIntoTheText) {
  for (const std::string s : {"", "   ", " a ",
                              "\xC2\xA0"
                              "a b\xE3\x80\x80",
                              "\xC3\xA9\t", "\xFF x \xFF", "\xE2\x80\x83"}) {
    SCOPED_TRACE(testing::PrintToString(s));
    const std::string_view v = trim_ws_view(s);
    EXPECT_EQ(std::string(v), trim_ws(s));
    // The view borrows from s, so it must lie inside that string's bytes. An empty view may point
    // anywhere, so its address is not checked.
    EXPECT_TRUE(v.empty() || (v.data() >= s.data() && v.data() + v.size() <= s.data() + s.size()));
  }
}

// Adding each key through a lookup would search all the earlier ones, about 100000 * 100000 / 2 =
// 5 billion comparisons. A row this wide makes such a change show up as a very slow test.
TEST(BuildRawData, HundredThousandCells) {
  const size_t n = 100000;
  Row row(n);
  for (size_t i = 0; i < n; ++i) row[i] = "c" + std::to_string(i);
  const Record raw = build_raw_data(row);
  // Stops on a mismatch, so row[i] stays in range in the loop below.
  ASSERT_EQ(raw.size(), n);
  size_t i = 0;
  for (auto it = raw.begin(); it != raw.end(); ++it, ++i) {
    ASSERT_EQ(it.key(), std::to_string(i));
    ASSERT_EQ(it.value(), row[i]);
  }
  // Distinct keys, checked without an ordered_json lookup per key (each is a linear search).
  std::unordered_set<std::string> keys;
  for (auto it = raw.begin(); it != raw.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys.size(), n);

  const Record m = _build_mapped_row(row, Record{{"company_name", 99999}, {"ticket_id", 0}}, "kg");
  EXPECT_EQ(m["company_name"], "c99999");
  EXPECT_EQ(m["ticket_id"], "c0");
}

// Only the part from the last dot goes. A name that is nothing but an extension, such as ".csv",
// is kept whole, so the batch name does not come out empty.
TEST(BatchName, FileNameWithoutLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"weighbridge_0312.csv", "weighbridge_0312"},
      {"DATA.CSV", "DATA"},
      {"a.b.csv", "a.b"},
      {"noext", "noext"},
      {".csv", ".csv"},
      {"x.", "x"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(batch_name_of(name), want) << name;
}

TEST(TicketReference, TicketCellElseBatchAndRowNumber) {
  const Row row = {"x", " T-9 ", "", "   "};
  struct Case {
    int col;
    std::string want;
  };
  // The row has four cells. An empty cell, one of spaces only, a column past the end (7) and an
  // unmapped one (-1) all fall back to the batch name and row number.
  const std::vector<Case> cases = {{1, "T-9"},      {0, "x"},        {2, "export-5"},
                                   {3, "export-5"}, {7, "export-5"}, {-1, "export-5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    EXPECT_EQ(ticket_reference(row, c.col, "export", 5), c.want);
  }
}

// export.csv, skip count 1, empty ticket cell at data position 4: export-5.
TEST(TicketReference, FromAFile) {
  const std::string bytes = "Ticket,Company,Net\nA1,Acme,5\n\nA2,Acme,6\nA3,Acme,7\n,Acme,8\n";
  const auto rows = data_rows_from_bytes(bytes, 1);
  // The header is skipped by the count of 1 and the blank line is dropped, which leaves A1, A2, A3
  // and the row without a ticket.
  ASSERT_EQ(rows.size(), 4u);
  const ColumnMap cols = resolve_col_map({{"ticket_id", 0}, {"company_name", 1}, {"net_weight", 2}});
  const std::string batch = batch_name_of("export.csv");
  std::vector<std::string> refs;
  // The row number is the skip count plus the position plus one: 1 + 3 + 1 = 5 for the last row.
  // Blank lines are not counted, so this is not the line in the file, which would be 6.
  for (size_t i = 0; i < rows.size(); ++i) refs.push_back(ticket_reference(rows[i], cols, batch, 1 + i + 1));
  EXPECT_EQ(refs, (std::vector<std::string>{"A1", "A2", "A3", "export-5"}));
  // The made-up reference stays out of the mapped record, where the ticket remains empty.
  EXPECT_EQ(_build_mapped_row(rows[3], cols, "kg")["ticket_id"], "");
}

}  // namespace
}  // namespace tarnwick
