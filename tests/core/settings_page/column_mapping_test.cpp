#include "settings_page/column_mapping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "util/uuid.h"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// A fatal assertion cannot be used in a function that returns a value, so a failed load is only
// recorded here and the caller goes on with an empty sample.
SampleCsv sample_of(const std::string& text, int skip = 0) {
  const SampleLoad l = sample_from_bytes(text, skip, "s.csv");
  EXPECT_EQ(l.problem, SampleProblem::none);
  return l.sample.value_or(SampleCsv{});
}

}  // namespace

TEST(SampleCsv, HeaderRowNamesTheEntries) {
  const SampleCsv s =
      sample_of("Ticket,Date,Customer,Net\r\nT1,01/02/2025,Acme,100\r\nT2,02/02/2025,Bolt,200\r\n");
  EXPECT_EQ(s.col_count, 4);
  // The count includes the row that names the columns, so two tickets under a header give 3.
  EXPECT_EQ(s.row_count, 3u);
  EXPECT_EQ(column_entries(s),
            (std::vector<std::string>{"", "0 — Ticket", "1 — Date", "2 — Customer", "3 — Net"}));
  EXPECT_EQ(sample_status_text(s), "✓  4 columns, 3 data row(s) — s.csv");
  EXPECT_EQ(sample_preview(s.rows, "2 — Customer"), "Acme  ·  Bolt");
  EXPECT_EQ(sample_preview(s.rows, "0"), "T1  ·  T2");
}

// A skipped header still names the columns (the rows say what the columns
// hold); the previews then show the first two data rows.
TEST(SampleCsv, SkippedHeaderStillNamesTheColumns) {
  const SampleCsv s = sample_of("Ticket,Net\nT1,100\nT2,200\nT3,300\nT4,400\n", 1);
  EXPECT_EQ(s.row_count, 4u);
  ASSERT_EQ(s.rows.size(), 3u);  // only three rows are kept
  EXPECT_EQ(s.rows.front(), (CsvRow{"T1", "100"}));
  EXPECT_EQ(column_entries(s), (std::vector<std::string>{"", "0 — Ticket", "1 — Net"}));
  EXPECT_EQ(s.preview_from, 0u);
  EXPECT_EQ(sample_preview(s.rows, "1 — Net", s.preview_from), "100  ·  200");
  EXPECT_FALSE(s.header_skipped);
  // Two lines skipped (a title, then the header): the line above the data names them.
  const SampleCsv t = sample_of("Weighbridge export 03/01/2027\nTicket,Net\nT1,100\n", 2);
  EXPECT_EQ(column_entries(t), (std::vector<std::string>{"", "0 — Ticket", "1 — Net"}));
  // A blank skipped line names nothing: the first data row names the columns, as without a skip.
  const SampleCsv u = sample_of("\nT1,100\nT2,200\n", 1);
  EXPECT_EQ(column_entries(u), (std::vector<std::string>{"", "0 — T1", "1 — 100"}));
  EXPECT_EQ(sample_preview(u.rows, "1", u.preview_from), "200");
}

// Header detection on samples with and without a header row. Columns: the
// weights the mapping expects (net, tare, gross).
TEST(SampleCsv, HeaderRowIsToldFromAWeighing) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> weights;
    bool header;
  };
  const Case cases[] = {
      {"export with header, weights mapped",
       "Ticket,Date,Customer,Net\nT1,01/02/2025,Acme,100\nT2,02/02/2025,Bolt,200\n",
       {3},
       true},
      {"header, nothing mapped yet", "Ticket,Date,Customer,Net\n1001,01/02/2025,Acme,100\n", {}, true},
      {"header with spaces and odd case",
       " ticket no , VEHICLE REG. ,Gross,Tare,Net\n7,AB12 CDE,\"12,340\",8000,4340\n",
       {4, 3, 2},
       true},
      {"header of names over text only", "Company Name,Vehicle Reg,Comments\nAcme,AB12CDE,none\n", {}, true},
      {"header names in another order", "Reg,Haulier,Product\nAB12CDE,Haul Co,Soil\n", {}, true},
      {"no header: a weighing first", "T1,01/02/2025,Acme,100\nT2,02/02/2025,Bolt,200\n", {3}, false},
      {"no header, numbers everywhere", "1001,100,200\n1002,110,210\n", {1, 2}, false},
      {"no header, text rows only", "Acme,Soil,AB12CDE\nBolt,Clay,CD34EFG\n", {}, false},
      {"one field name is not enough", "Acme,Net,AB12CDE\nBolt,Clay,CD34EFG\n", {}, false},
      {"a weighing whose weight is text", "T1,Acme,n/a,7\nT2,Bolt,200,8\n", {}, false},
      {"only one row: nothing to compare", "Ticket,Net\n", {1}, false},
      {"weights mapped to a text column", "Alpha,Beta\nT1,Acme\n", {1}, false},
      {"field names over text", "Ticket,Customer\nT1,Acme\n", {1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleLoad l = sample_from_bytes(c.text, 0, "s.csv", HeaderHints{c.weights});
    ASSERT_EQ(l.problem, SampleProblem::none);
    EXPECT_EQ(l.sample->header_skipped, c.header);
    // Without hints (or with rows to skip) nothing is detected.
    EXPECT_FALSE(sample_from_bytes(c.text, 0, "s.csv").sample->header_skipped);
  }
}

TEST(SampleCsv, DetectedHeaderIsSkippedAndNamesTheColumns) {
  const SampleLoad l = sample_from_bytes(
      "Ticket,Date,Customer,Net,\r\nT1,01/02/2025,Acme,100\r\nT2,02/02/2025,Bolt,200\r\nT3,03/02/"
      "2025,Crane,300\r\n"
      "T4,04/02/2025,Dale,400\r\n",
      0, "s.csv", HeaderHints{{3}});
  ASSERT_TRUE(l.sample.has_value());
  const SampleCsv& s = *l.sample;
  EXPECT_TRUE(s.header_skipped);
  EXPECT_EQ(s.row_count, 4u);
  EXPECT_EQ(s.col_count, 4);  // the header's trailing empty cell is no column of the data
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows.front().front(), "T1");
  EXPECT_EQ(column_entries(s),
            (std::vector<std::string>{"", "0 — Ticket", "1 — Date", "2 — Customer", "3 — Net"}));
  EXPECT_EQ(sample_preview(s.rows, "3 — Net", s.preview_from), "100  ·  200");
  EXPECT_EQ(sample_status_text(s), "✓  4 columns, 4 data row(s) — s.csv");
  EXPECT_EQ(s.skip_rows, 1);
  EXPECT_EQ(header_skipped_text(s.skip_rows), "First row looks like a header — Skip rows set to 1.");
  // Blank lines above the header count: the folder watch skips records, blank or not.
  const SampleLoad b = sample_from_bytes("\r\n , \r\nTicket,Net\r\nT1,100\r\n", 0, "s.csv", HeaderHints{{1}});
  ASSERT_TRUE(b.sample.has_value());
  EXPECT_TRUE(b.sample->header_skipped);
  EXPECT_EQ(b.sample->skip_rows, 3);
  EXPECT_EQ(column_entries(*b.sample), (std::vector<std::string>{"", "0 — Ticket", "1 — Net"}));
  // A file of one header line and nothing else stays as it is (nothing below to tell it by).
  EXPECT_EQ(sample_from_bytes("Ticket,Net\n", 0, "s.csv", HeaderHints{{1}}).problem, SampleProblem::none);
}

// A name is trimmed first and then cut to 22 characters, with an ellipsis added only if something
// was lost: A to V remain of the 30. A blank name leaves the bare number.
TEST(SampleCsv, EntryNamesAreTrimmedAndCut) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  ASSERT_EQ(thirty.size(), 30u);
  const CsvRow header = {thirty, "  Net  ", "", "   ", "ÄÖÜäöüßéèêÄÖÜäöüßéèêÄÖ", "ÄÖÜäöüßéèêÄÖÜäöüßéèêÄÖx"};
  EXPECT_EQ(column_entry(0, header), "0 — ABCDEFGHIJKLMNOPQRSTUV…");
  EXPECT_EQ(column_entry(1, header), "1 — Net");
  EXPECT_EQ(column_entry(2, header), "2");
  EXPECT_EQ(column_entry(3, header), "3");
  // 22 characters, not bytes.
  EXPECT_EQ(column_entry(4, header), "4 — ÄÖÜäöüßéèêÄÖÜäöüßéèêÄÖ");
  EXPECT_EQ(column_entry(5, header), "5 — ÄÖÜäöüßéèêÄÖÜäöüßéèêÄÖ…");
  EXPECT_EQ(column_entry(6, header), "6");  // past the header's last cell
}

TEST(SampleCsv, RowsOfDifferentLengths) {
  const SampleCsv s = sample_of("a,b\nx,y,z,w,v\n1\n");
  // The width is that of the longest row, not of the header, so columns 2 to 4 can be chosen
  // although they have no name.
  EXPECT_EQ(s.col_count, 5);
  EXPECT_EQ(column_entries(s), (std::vector<std::string>{"", "0 — a", "1 — b", "2", "3", "4"}));
  EXPECT_EQ(sample_preview(s.rows, "3"), "w");  // the third row lacks the column
  EXPECT_EQ(sample_preview(s.rows, "0"), "x  ·  1");
}

TEST(SampleCsv, BlankRecordsAreDroppedAfterTheSkip) {
  // The skip counts records, blank or not; blank ones after it are dropped.
  const SampleCsv s = sample_of("\nH1,H2\n\n , \nA,B\n", 1);
  EXPECT_EQ(s.row_count, 2u);
  EXPECT_EQ(s.rows.front(), (CsvRow{"H1", "H2"}));
}

TEST(SampleCsv, EncodingsAndCsvRules) {
  // A byte-order mark is dropped; 0xA3 in Windows-1252 is a pound sign.
  SampleCsv s = sample_of("\xEF\xBB\xBFTicket,Net\n1,2\n");
  EXPECT_EQ(column_entries(s)[1], "0 — Ticket");
  // A lone 0xA3 is not valid UTF-8, so the text has to be read in the fallback encoding.
  s = sample_of("Price \xA3,Net\n1,2\n");
  EXPECT_EQ(column_entries(s)[1], "0 — Price £");
  // Inside quotes a comma and a line break belong to the cell and a doubled quote stands for one,
  // so these three lines of text make two records.
  s = sample_of("\"Name, full\",\"Line\nbreak\"\n\"a \"\"b\"\"\",c\n");
  EXPECT_EQ(s.col_count, 2);
  EXPECT_EQ(column_entries(s)[1], "0 — Name, full");
  EXPECT_EQ(column_entries(s)[2], "1 — Line\nbreak");
  EXPECT_EQ(s.rows[1][0], "a \"b\"");
}

TEST(SampleCsv, NothingLeftIsAnEmptySample) {
  // Four ways to end up with nothing: the skip takes the only row, the text is empty, all records
  // are blank, or the skip exceeds the number of rows.
  for (const auto& [text, skip] : std::vector<std::pair<std::string, int>>{
           {"Ticket,Net\n", 1}, {"", 0}, {"\n\n , \n", 0}, {"a\nb\n", 5}}) {
    const SampleLoad l = sample_from_bytes(text, skip, "x.csv");
    EXPECT_EQ(l.problem, SampleProblem::empty) << text;
    EXPECT_FALSE(l.sample.has_value());
    const SampleBox box = sample_problem_box(l);
    EXPECT_EQ(box.kind, "warning");
    EXPECT_EQ(box.title, "Empty CSV");
    EXPECT_EQ(box.text, "No data rows found after skipping the specified number of rows.");
  }
  // A negative skip drops nothing.
  EXPECT_EQ(sample_from_bytes("a\n", -3, "x.csv").problem, SampleProblem::none);
}

TEST(SampleCsv, FilesAndUnreadableFiles) {
  const fs::path dir = fs::temp_directory_path() / ("sample-" + new_uuid());
  fs::create_directories(dir);
  const fs::path file = dir / "weighbridge_0312.csv";
  std::ofstream(file, std::ios::binary) << "Ticket,Net\nT1,10\n";
  const SampleLoad ok = load_sample_csv(file, 0);
  ASSERT_TRUE(ok.sample.has_value());
  EXPECT_EQ(ok.sample->file_name, "weighbridge_0312.csv");
  EXPECT_EQ(sample_status_text(*ok.sample), "✓  2 columns, 2 data row(s) — weighbridge_0312.csv");

  // A missing file and a folder in place of a file are reported alike, with the same fixed text.
  for (const fs::path& bad : {dir / "missing.csv", dir}) {
    const SampleLoad l = load_sample_csv(bad, 0);
    EXPECT_EQ(l.problem, SampleProblem::unreadable) << bad;
    const SampleBox box = sample_problem_box(l);
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "CSV Error");
    EXPECT_EQ(box.text, "Could not read the file — unsupported encoding.");
  }
  fs::remove_all(dir);
}

TEST(SampleCsv, UnparsableBoxCarriesTheFailure) {
  SampleLoad l;
  // The result is filled in by hand, so the box text is tested without needing input that the
  // parser rejects.
  l.problem = SampleProblem::unparsable;
  l.detail = "bad quote";
  EXPECT_EQ(sample_problem_box(l).text, "Could not parse CSV:\nbad quote");
}

// A column counts only from 0 up to one less than the number of columns. The combo text is tried
// first, then the saved value if it is a number, and otherwise nothing is selected.
TEST(SelectColumn, SelectionRule) {
  struct Case {
    const char* combo;
    // A Record and not an int, because a stored setting can hold any type.
    Record saved;
    int cols;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"2", -1, 5, 2},                        // own column in the sample
      {"2 — Old name", 4, 5, 2},              // own column wins over the saved one
      {"", 0, 5, 0},                          // emptied by hand: the saved column comes back
      {"", -1, 5, std::nullopt},              // nothing saved
      {"9", 3, 5, 3},                         // own column beyond the sample: the saved one
      {"9", 7, 5, std::nullopt},              // both beyond: empty
      {"", 7, 5, std::nullopt},               // saved column 7, five columns: empty
      {"-2", 1, 5, 1},                        // a negative column is none
      {"abc", Record("2"), 5, std::nullopt},  // text saved is no column
      {"4", -1, 5, 4},                        // the last column
      {"5", -1, 5, std::nullopt},             // one past the last
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_column(c.combo, c.saved, c.cols), c.want) << c.combo << " saved " << c.saved.dump();
}

// Blank cells are left out of the preview, and a dash stands in when no cell remains or the text
// names no usable column. Long cells are cut without an ellipsis, unlike column names.
TEST(SamplePreview, EmptyOrNoColumnShowsDash) {
  const SampleCsv s = sample_of("H1,H2,H3\n  a  ,,x\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb, ,y\n");
  EXPECT_EQ(sample_preview(s.rows, ""), "—");
  EXPECT_EQ(sample_preview(s.rows, "abc"), "—");
  EXPECT_EQ(sample_preview(s.rows, "-1"), "—");
  EXPECT_EQ(sample_preview(s.rows, "1"), "—");  // both cells blank
  EXPECT_EQ(sample_preview(s.rows, "9"), "—");
  EXPECT_EQ(sample_preview({}, "0"), "—");  // no sample loaded
  EXPECT_EQ(sample_preview(s.rows, "0 — H1"), "a  ·  bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
}
