// FolderWatchEngine against the local backend and temporary folders.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "engine_test_support.h"
#include "folder_watch/csv.h"
#include "folder_watch/engine.h"
#include "folder_watch/file_moves.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/watch_entries.h"
#include "util/stop_event.h"
#include "util/thread_owner.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using tarnwick::FolderWatchEngine;
using tarnwick::FolderWatchOptions;
using tarnwick::LocalTime;
using StopEventLike = tarnwick::StopEvent;
namespace tt = tarnwick::testing;

// 5 March 2025 14:07:09 local time: every stamp and "ts" of these tests.
LocalTime fixed_now() {
  using namespace std::chrono;
  // The parts are added as calendar fields in local time, so no time zone conversion enters and
  // the result is the same on any machine. The engine gets this through `local_now`, which decides
  // both the stamp in moved file names and the "ts" of a report.
  return LocalTime(local_days{year{2025} / 3 / 5} + hours{14} + minutes{7} + seconds{9});
}
// This is fixed_now() written as date, underscore, time, and has to change together with it. Tests
// that use clocked(1) spell out the next second by hand, 20250305_140710, so those literals depend
// on it as well.
constexpr const char* kStamp = "20250305_140709";

// Options whose clock stands `plus` seconds after fixed_now().
FolderWatchOptions clocked(int plus, std::shared_ptr<tarnwick::SupabaseClient> client = nullptr) {
  // Harness puts its own client argument over `client`, so the parameter here matters to the tests
  // that hand the options straight to a FolderWatchEngine. The clock takes `plus` by value because
  // the engine calls it long after this function has returned.
  FolderWatchOptions o;
  o.client = std::move(client);
  o.local_now = [plus] { return fixed_now() + std::chrono::seconds(plus); };
  return o;
}

// The default column map leaves product_code and date_out unmapped with -1. Tests that run the
// poller pass their own interval: 3600 so that no second pass begins while the test looks at the
// first, or 0.01 so that passes follow one another almost at once.
Record config_for(const fs::path& watch, int skip = 0, Record col_map = standard_col_map(),
                  double interval = 60) {
  return Record{{"watch_folder", watch.string()},
                {"col_map", std::move(col_map)},
                {"skip_rows", skip},
                {"weight_unit", "kg"},
                {"poll_interval_seconds", interval}};
}

// Joins one engine to one Recorder. The engine's callbacks hold `this`, so a Harness must stay at
// one address; the atomic member already rules out copying and moving, which is why the concurrent
// test keeps its three behind unique_ptr.
struct Harness {
  Recorder rec;
  std::unique_ptr<FolderWatchEngine> engine;
  // Extra work done inside on_sync, on the engine's thread (faults, stops ...).
  std::function<void(const Record&, size_t)> on_entry;
  // Counts the entries over the whole life of the Harness, not per pass, and is never set back. A
  // hook that tests for n == 1 therefore acts a single time even if the engine is started again.
  std::atomic<size_t> n_entries{0};

  // The `client` argument replaces whatever the options held, while a clock already set in them is
  // kept. So clocked(1) works together with a Harness, and options without a clock get fixed_now,
  // which makes kStamp predictable.
  Harness(Record config, std::shared_ptr<tarnwick::SupabaseClient> client, FolderWatchOptions opt = {}) {
    opt.client = std::move(client);
    if (!opt.local_now) opt.local_now = fixed_now;
    engine = std::make_unique<FolderWatchEngine>(
        std::move(config),
        [this](const Record& e) {
          // The entry is recorded before the hook runs, and `n` starts at 1. In a hook called with
          // n == 2 the recorder already holds two entries, and the engine does not go on until the
          // hook returns.
          rec.on_sync(e);
          const size_t n = ++n_entries;
          if (on_entry) on_entry(e, n);
        },
        [this](const std::string& m) { rec.on_error(m); },
        [this](bool c, const std::string& m) { rec.on_status(c, m); }, std::move(opt));
  }
};

// Keeps the order in which the entries were reported, so comparing the result with a list checks
// the order of files and rows as well as their content. statuses_of does the same.
std::vector<std::string> tx_ids(const std::vector<Record>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["tx_id"].get<std::string>());
  return out;
}

std::vector<std::string> statuses_of(const std::vector<Record>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["status"].get<std::string>());
  return out;
}

// GoogleTest builds a new fixture object for every test, so `dir` is a new folder each time. The
// backend is shared between tests; what keeps their rows apart there is that tests sign in with an
// account of their own.
class FolderWatchIT : public ::testing::Test {
 protected:
  void SetUp() override { TARNWICK_REQUIRE_BACKEND(); }
  TempDir dir;
  fs::path watch() const { return dir.path(); }
  // This and errors() just name the path and create nothing. A test that needs a subfolder before
  // the first pass, or that calls a part of the engine directly, has to make it itself.
  fs::path processed() const { return dir.path() / "processed"; }
  fs::path errors() const { return dir.path() / "errors"; }
};

// ---------------------------------------------------------------------------
// Staging, entries, columns, moves

TEST_F(FolderWatchIT, StagesEveryColumnReportsEachRowAndMovesTheFileWithAStamp) {
  auto me = signed_in_owner();
  // The first data row has spaces around its ticket and product and a quoted weight with a
  // thousands comma. A blank line follows, and the last row lacks the company and has a net weight
  // of 0, which makes it invalid on two counts.
  const std::string bytes =
      "Company,Ticket,Net,Tare,Gross,Vehicle,Product,Haulier,Consignee,Date in,Comments\r\n"
      "Acme Ltd, T-100 ,\"1,234.5\",1000,3000,AB12 CDE, Soil ,Haul Ltd,Tip Co,05/03/2025 14:07:09,first\r\n"
      "\r\n"
      ",T-101,0,0,0,XY99 ZZZ,Sand,,,,\r\n";
  write_file(watch() / "weighbridge_0312.csv", bytes);

  Harness h(config_for(watch(), 1), me.client);
  h.engine->run_once();

  // The text after << is evaluated when the check fails, so front() is not called on an empty
  // list. The same form is used further down.
  EXPECT_TRUE(h.rec.errors().empty()) << h.rec.errors().front();
  const auto st = h.rec.statuses();
  // ASSERT ends the test here if the count is wrong, so the indexing below cannot run past the
  // end. A single pass gives two reports: connected while it scans, then not connected with the
  // closing message.
  ASSERT_EQ(st.size(), 2u);
  EXPECT_TRUE(st[0].connected);
  EXPECT_EQ(st[0].message, "Scanning " + watch().string() + "…");
  EXPECT_FALSE(st[1].connected);
  EXPECT_EQ(st[1].message, "Manual sync complete — processed 1 file(s).");

  const auto entries = h.rec.entries();
  ASSERT_EQ(entries.size(), 2u);
  // The whole record is compared, so a key added to the report fails the test as much as a changed
  // value. "1,234.5" becomes 1234.5, 05/03/2025 is read day first and becomes 2025-03-05, and "ts"
  // comes from the test's clock and not from the row.
  const Record want_first{{"tx_id", "T-100"},
                          {"status", "Staged"},
                          {"ok", true},
                          {"net_kg", 1234.5},
                          {"tare_kg", 1000.0},
                          {"gross_kg", 3000.0},
                          {"vehicle", "AB12 CDE"},
                          {"product", "Soil"},
                          {"account", "Acme Ltd"},
                          {"haulier", "Haul Ltd"},
                          {"consignee", "Tip Co"},
                          {"comments", "first"},
                          {"date_in", "2025-03-05T14:07:09"},
                          {"ts", "14:07:09"}};
  EXPECT_EQ(entries[0], want_first);
  EXPECT_EQ(entries[1]["tx_id"], "T-101");
  EXPECT_EQ(entries[1]["status"], "Invalid");
  EXPECT_EQ(entries[1]["ok"], false);
  EXPECT_EQ(entries[1]["account"], "");

  EXPECT_EQ(names_in(watch()), std::vector<std::string>{});
  EXPECT_EQ(names_in(processed()),
            std::vector<std::string>{std::string("weighbridge_0312_") + kStamp + ".csv"});
  // Comparing the bytes shows that the file was moved as it was, blank line and quoting included,
  // and not written anew from the parsed rows.
  EXPECT_EQ(read_file(processed() / (std::string("weighbridge_0312_") + kStamp + ".csv")), bytes);

  // The values come back as text, which is why they are compared with strings, and the boolean
  // no_template with "t". The sort also works on the text form of row_number; that agrees with the
  // numeric order here because both numbers have one digit.
  auto rows = tt::sql_exec(
      "select user_id::text, primary_admin_id::text, batch_id::text, batch_name, source_filename, "
      "row_number::text, raw_data::text, mapped_data::text, validation_status, validation_errors::text, "
      "status, "
      "template_id is null as no_template from public.wtn_import_staging where user_id = $1::uuid "
      "order by row_number",
      {me.account.user_id});
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r["user_id"], me.account.user_id);
    EXPECT_EQ(r["primary_admin_id"], me.account.user_id);
    EXPECT_EQ(r["batch_id"], rows[0]["batch_id"]);
    // Thirty-six characters is the length of a UUID written out: 32 hex digits and 4 hyphens. The
    // line before checks that both rows share it, so one file makes one batch.
    EXPECT_EQ(r["batch_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(r["batch_name"], "weighbridge_0312");
    EXPECT_EQ(r["source_filename"], "weighbridge_0312.csv");
    EXPECT_EQ(r["status"], "staged");
    EXPECT_EQ(r["no_template"], "t");
  }
  // Row numbers count the skipped header and the data rows, not the blank line.
  EXPECT_EQ(rows[0]["row_number"], "2");
  EXPECT_EQ(rows[1]["row_number"], "3");
  const Record raw = Record::parse(rows[0]["raw_data"].get<std::string>());
  // raw_data keeps the eleven cells under their column positions "0" to "10", exactly as they
  // stood in the file: spaces and the thousands comma are still there. The trimming and number
  // parsing show up in mapped_data alone.
  EXPECT_EQ(raw.size(), 11u);
  EXPECT_EQ(raw["1"], " T-100 ");
  EXPECT_EQ(raw["2"], "1,234.5");
  EXPECT_EQ(raw["6"], " Soil ");
  const Record mapped = Record::parse(rows[0]["mapped_data"].get<std::string>());
  // Thirteen keys are the entries of standard_col_map(), not the cells of the file. The two fields
  // mapped to -1 are stored as empty strings and are not left out.
  EXPECT_EQ(mapped.size(), 13u);
  EXPECT_EQ(mapped["ticket_id"], "T-100");
  EXPECT_EQ(mapped["product_name"], "Soil");
  EXPECT_EQ(mapped["net_weight"], 1234.5);
  EXPECT_EQ(mapped["product_code"], "");
  EXPECT_EQ(mapped["date_out"], "");
  EXPECT_EQ(rows[0]["validation_status"], "valid");
  EXPECT_EQ(Record::parse(rows[0]["validation_errors"].get<std::string>()), Record::array());
  EXPECT_EQ(rows[1]["validation_status"], "invalid");
  EXPECT_EQ(Record::parse(rows[1]["validation_errors"].get<std::string>()),
            (Record{"Missing company name", "Missing or zero net weight"}));
}

// Each of the four rows meets one rule: S-1 is already in staging with spaces around it, D-1 is on
// a docket, O-1 exists in another account, and s-1 differs from S-1 by case alone. The first two
// are duplicates, the others are staged.
TEST_F(FolderWatchIT, RowsAlreadyUsedInTheAccountAreDuplicatesFromEverySource) {
  auto me = signed_in_owner();
  // Used already: a staged row of any status, and a docket's weighbridge_ref
  // (compared after trimming).
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data, status) values "
      "($1::uuid, $1::uuid, '{\"ticket_id\": \" S-1 \"}', 'imported')",
      {me.account.user_id});
  tt::sql_exec(
      "insert into public.tw_dockets (user_id, primary_admin_id, weighbridge_ref) values ($1::uuid, "
      "$1::uuid, ' D-1 ')",
      {me.account.user_id});
  // Another account's ticket does not count.
  auto other = tt::create_account();
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data) values "
      "($1::uuid, $1::uuid, '{\"ticket_id\": \"O-1\"}')",
      {other.user_id});
  write_file(watch() / "used.csv", csv_row("A", "S-1", 10) + csv_row("B", "D-1", 20) +
                                       csv_row("C", "O-1", 30) + csv_row("D", "s-1", 40));

  Harness h(config_for(watch()), me.client);
  h.engine->run_once();

  const auto entries = h.rec.entries();
  // The extra parentheses around the braced list are needed: the preprocessor does not see braces
  // as grouping, so the commas inside would split the list into several macro arguments.
  EXPECT_EQ(tx_ids(entries), (std::vector<std::string>{"S-1", "D-1", "O-1", "s-1"}));
  // Exact comparison: another case is another ticket.
  EXPECT_EQ(statuses_of(entries), (std::vector<std::string>{"Duplicate", "Duplicate", "Staged", "Staged"}));
  // A duplicate's entry carries none of the row's own data. The weights are zero although the file
  // says 10, the text fields hold a dash, and the explanation stands in "account". It still counts
  // as ok, unlike an invalid row.
  const Record want_dup{{"tx_id", "S-1"},
                        {"status", "Duplicate"},
                        {"ok", true},
                        {"net_kg", 0.0},
                        {"tare_kg", 0.0},
                        {"gross_kg", 0.0},
                        {"vehicle", "—"},
                        {"product", "—"},
                        {"account", "Ticket S-1 already staged — skipped to avoid duplicate import"},
                        {"haulier", "—"},
                        {"consignee", "—"},
                        {"comments", ""},
                        {"date_in", ""},
                        {"ts", "14:07:09"}};
  EXPECT_EQ(entries[0], want_dup);
  EXPECT_EQ(staged_count(me.account.user_id), 3);  // the imported one + two new
  EXPECT_EQ(names_in(processed()), std::vector<std::string>{std::string("used_") + kStamp + ".csv"});
}

// The second pass is run by a new engine over a file with another name, so the ticket references
// are what links the two files. The file with nothing new in it still goes to `processed`, not to
// `errors`.
TEST_F(FolderWatchIT, AFileWhoseRowsAreAllUsedSendsNothingAndIsProcessed) {
  auto me = signed_in_owner();
  write_file(watch() / "first.csv", csv_row("A", "T1", 10) + csv_row("B", "T2", 20));
  Harness first(config_for(watch()), me.client);
  first.engine->run_once();
  ASSERT_EQ(staged_count(me.account.user_id), 2);

  write_file(watch() / "again.csv", csv_row("A", "T1", 10) + csv_row("B", "T2", 20));
  Harness h(config_for(watch()), me.client, clocked(1));
  h.engine->run_once();
  EXPECT_EQ(statuses_of(h.rec.entries()), (std::vector<std::string>{"Duplicate", "Duplicate"}));
  EXPECT_EQ(staged_count(me.account.user_id), 2);
  EXPECT_EQ(names_in(processed()),
            (std::vector<std::string>{"again_20250305_140710.csv", std::string("first_") + kStamp + ".csv"}));
}

// The account has no rows when the pass starts, so the duplicate can come from nowhere but the
// file itself. The first T7 wins and the third row is reported as the repeat, although its company
// and weight differ.
TEST_F(FolderWatchIT, TheSameTicketTwiceInOneFileIsStagedOnce) {
  auto me = signed_in_owner();
  write_file(watch() / "twice.csv", csv_row("A", "T7", 10) + csv_row("B", "T8", 20) + csv_row("C", "T7", 30));
  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_EQ(statuses_of(h.rec.entries()), (std::vector<std::string>{"Staged", "Staged", "Duplicate"}));
  EXPECT_EQ(staged_ticket_counts(me.account.user_id), (std::map<std::string, int>{{"T7", 1}, {"T8", 1}}));
}

// Through the function, a file sent in many small groups (each gathered while
// the one before is on its way) reports every row as one request would: the
// same entries in the same order, repeats of a ticket staged by an earlier
// group included, and each ticket staged once.
TEST_F(FolderWatchIT, AFileInManyGroupsReportsAndStagesAsInOneRequest) {
  // The ten rows mix the cases that grouping could upset: G1 and G2 come back some rows later, G4
  // repeats on the very next row, U1 is used before the pass starts, and row 7 has no ticket at
  // all.
  const std::string rows = csv_row("A", "G1", 10) + csv_row("B", "G2", 20) + csv_row("C", "G1", 30) +
                           csv_row("D", "U1", 40) + csv_row("E", "G3", 50) + csv_row("F", "G2", 60) +
                           csv_row("G", "", 70) + csv_row("H", "G4", 80) + csv_row("I", "G4", 90) +
                           csv_row("J", "G5", 100);
  struct Case {
    const char* name;
    int batch_rows;
  };
  // The order matters: 1000 is more than the ten rows, so the first case sends the file as a whole
  // and its entries become the reference in `first` for the smaller groups.
  const Case cases[] = {{"one request", 1000}, {"one row a request", 1}, {"two", 2}, {"three", 3}};
  std::vector<Record> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a new account. With a shared one, the tickets staged by the first case
    // would make nearly all rows of the next case duplicates.
    auto me = signed_in_owner();
    tt::sql_exec(
        "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data) values "
        "($1::uuid, $1::uuid, '{\"ticket_id\": \"U1\"}')",
        {me.account.user_id});
    // A folder for each case, such as b1000 and b1, keeps the `processed` folders apart. The clock
    // stands still, so a shared folder would give every case the same target name for groups.csv.
    const fs::path folder = watch() / ("b" + std::to_string(c.batch_rows));
    fs::create_directories(folder);
    write_file(folder / "groups.csv", rows);
    FolderWatchOptions opt;
    opt.staging_batch_rows = c.batch_rows;
    opt.stage_through_function = true;
    Harness h(config_for(folder), me.client, opt);
    h.engine->run_once();
    EXPECT_TRUE(h.rec.errors().empty()) << h.rec.errors().front();
    const auto entries = h.rec.entries();
    // Traced by row: G1 and G2 are staged, G1 is a repeat, U1 was used before, G3 is staged, G2 is
    // a repeat, the row without a ticket is staged, G4 is staged and then repeated, and G5 is
    // staged.
    EXPECT_EQ(statuses_of(entries),
              (std::vector<std::string>{"Staged", "Staged", "Duplicate", "Duplicate", "Staged", "Duplicate",
                                        "Staged", "Staged", "Duplicate", "Staged"}));
    if (first.empty())
      first = entries;
    else
      EXPECT_EQ(entries, first);
    // The empty key is the row without a ticket, since staged_ticket_counts turns a missing
    // reference into "". U1 stands at 1 because of the row inserted before the pass, so the file
    // added none.
    EXPECT_EQ(staged_ticket_counts(me.account.user_id),
              (std::map<std::string, int>{
                  {"", 1}, {"G1", 1}, {"G2", 1}, {"G3", 1}, {"G4", 1}, {"G5", 1}, {"U1", 1}}));
    EXPECT_EQ(names_in(folder / "processed"),
              std::vector<std::string>{std::string("groups_") + kStamp + ".csv"});
  }
}

// Such a file gives no entry and no error, and keeps its plain name in `processed` without a
// stamp, yet the closing message counts it. The cases are no bytes at all, lines of blanks and
// commas, a header that is skipped, and a lone UTF-8 byte order mark.
TEST_F(FolderWatchIT, FilesWithoutDataRowsMoveSilentlyUnderTheirOwnName) {
  auto me = signed_in_owner();
  struct Case {
    const char* name;
    const char* bytes;
    int skip;
  };
  const Case cases[] = {{"empty.csv", "", 0},
                        {"blank.csv", "\r\n   \r\n,,\r\n\n", 0},
                        {"header.csv", "Company,Ticket,Net\r\n", 1},
                        {"bom.csv", "\xEF\xBB\xBF", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(watch() / c.name, c.bytes);
    Harness h(config_for(watch(), c.skip), me.client);
    h.engine->run_once();
    EXPECT_TRUE(h.rec.entries().empty());
    EXPECT_TRUE(h.rec.errors().empty());
    EXPECT_TRUE(fs::exists(processed() / c.name));
    EXPECT_FALSE(fs::exists(watch() / c.name));
    EXPECT_EQ(h.rec.statuses().back().message, "Manual sync complete — processed 1 file(s).");
  }
  EXPECT_EQ(staged_count(me.account.user_id), 0);

  // The same empty export again: the earlier one is kept, the new one gets a stamp.
  write_file(processed() / "empty.csv", "keep me");
  write_file(watch() / "empty.csv", "");
  Harness again(config_for(watch()), me.client);
  again.engine->run_once();
  EXPECT_TRUE(again.rec.errors().empty());
  // The text "keep me" was put there to tell the two files apart: had the new, empty file replaced
  // the earlier one, this would read as an empty string. The new file takes the stamped name
  // because the plain one is in use.
  EXPECT_EQ(read_file(processed() / "empty.csv"), "keep me");
  EXPECT_TRUE(fs::exists(processed() / (std::string("empty_") + kStamp + ".csv")));
  EXPECT_TRUE(names_in(watch()).empty());
}

// Without a ticket column the report makes up a reference from the file's stem and the row number,
// so the first row after the header is export-2. It appears in the report alone: the stored ticket
// is empty, nothing can match it later, and the same file stages its two rows a second time.
TEST_F(FolderWatchIT, WithTheTicketColumnUnmappedTheReferenceIsNameAndRowAndRowsStageAgain) {
  auto me = signed_in_owner();
  Record cols = standard_col_map();
  cols["ticket_id"] = -1;
  const std::string bytes = "header\r\n" + csv_row("A", "T1", 10) + csv_row("B", "T2", 20);
  write_file(watch() / "export.csv", bytes);
  Harness h(config_for(watch(), 1, cols), me.client);
  h.engine->run_once();
  EXPECT_EQ(tx_ids(h.rec.entries()), (std::vector<std::string>{"export-2", "export-3"}));
  EXPECT_EQ(staged_ticket_counts(me.account.user_id), (std::map<std::string, int>{{"", 2}}));

  write_file(watch() / "export.csv", bytes);
  // The clock has to move on because this file has the same name as the first one. With the same
  // second, both would want the same stamped name in `processed`, and the second move would fail.
  Harness again(config_for(watch(), 1, cols), me.client, clocked(5));
  again.engine->run_once();
  EXPECT_EQ(statuses_of(again.rec.entries()), (std::vector<std::string>{"Staged", "Staged"}));
  EXPECT_EQ(staged_count(me.account.user_id), 4);
}

// Each row's ticket is the name of its file, so the reported references show the order in which
// files were taken. Ignoring case gives A, b, c, DATA; plain byte order would put DATA.CSV before
// b.csv.
TEST_F(FolderWatchIT, ListsOnlyCsvFilesOfTheFolderItselfInCaseInsensitiveOrder) {
  auto me = signed_in_owner();
  for (const char* n : {"b.csv", "A.csv", "DATA.CSV", "c.Csv"}) write_file(watch() / n, csv_row("Co", n, 5));
  write_file(watch() / "notes.txt", csv_row("Co", "txt", 5));
  write_file(watch() / "x.csv.bak", csv_row("Co", "bak", 5));
  // A folder whose name ends in .csv must not be taken for an export. The old files in `processed`
  // and `errors` and the one in `sub` check that the pass does not go down into folders.
  fs::create_directories(watch() / "dir.csv");
  fs::create_directories(watch() / "sub");
  fs::create_directories(processed());
  fs::create_directories(errors());
  write_file(watch() / "sub" / "inner.csv", csv_row("Co", "inner", 5));
  write_file(processed() / "old.csv", csv_row("Co", "old-p", 5));
  write_file(errors() / "old.csv", csv_row("Co", "old-e", 5));

  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_EQ(tx_ids(h.rec.entries()), (std::vector<std::string>{"A.csv", "b.csv", "c.Csv", "DATA.CSV"}));
  EXPECT_EQ(h.rec.statuses().back().message, "Manual sync complete — processed 4 file(s).");
  EXPECT_EQ(names_in(watch()), (std::vector<std::string>{"notes.txt", "x.csv.bak"}));
  EXPECT_TRUE(fs::exists(watch() / "sub" / "inner.csv"));
  EXPECT_EQ(names_in(errors()), std::vector<std::string>{"old.csv"});
  // Five names are the four files moved by this pass and old.csv, which was there before and is
  // not read again.
  EXPECT_EQ(names_in(processed()).size(), 5u);

  // Nothing left: the closing message says so.
  Harness idle(config_for(watch()), me.client);
  idle.engine->run_once();
  EXPECT_EQ(idle.rec.statuses().back().message, "Manual sync complete — no new files found.");
}

// ---------------------------------------------------------------------------
// Refusals and outages

struct OutageCase {
  // The name becomes part of the test's name through the function given to
  // INSTANTIATE_TEST_SUITE_P. GoogleTest accepts letters, digits and underscores there, and the
  // names must differ from one another.
  const char* name;
  // close: no answer; hang: longer than the client's time-out; status: a
  // gateway's answer that the service is unavailable
  const char* action;
  int status = 503;
  // Through stage_rows (one request a group), or the used-ticket reads and inserts.
  bool through_function = false;
};

// The staging request a fault must meet.
const char* staging_path(bool through_function) {
  // The table's path serves the used-ticket reads as well as the inserts. A fault rule built on it
  // must therefore also set the method: POST hits the insert, GET the read.
  return through_function ? "/rest/v1/rpc/stage_rows" : "/rest/v1/wtn_import_staging";
}

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// OutageCase. Without it a failure would print the struct as raw bytes, pointers included.
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class FolderWatchOutageIT : public FolderWatchIT, public ::testing::WithParamInterface<OutageCase> {
 protected:
  // This takes the place of the fixture's own SetUp and does not call it, so the requirement for
  // faults is the one that runs for these tests.
  void SetUp() override { TARNWICK_REQUIRE_FAULTS(); }
};

// a.csv holds U1 to U5 and b.csv holds V1. Rows 1 and 2 are staged, the request starting at row 3
// meets the fault, and the pass ends there without trying b.csv. A second pass without a fault
// must then finish both files with every ticket staged once.
TEST_P(FolderWatchOutageIT, AnUnreachableBackendMidFileLeavesTheFileForTheNextPass) {
  tarnwick::ClientOptions opts;
  // The limit has to stay well below hang_ms, 4000 further down: the client must give up before
  // the delayed answer arrives, or the "hang" case would not be a time-out.
  opts.request_timeout = std::chrono::milliseconds(1500);
  auto me = signed_in_owner(opts);
  std::string rows;
  for (int i = 1; i <= 5; ++i) rows += csv_row("Co", "U" + std::to_string(i), i * 10);
  write_file(watch() / "a.csv", rows);
  write_file(watch() / "b.csv", csv_row("Co", "V1", 10));

  // Two rows a request: the second request (rows 3 and 4) meets the outage.
  FolderWatchOptions opt;
  opt.staging_batch_rows = 2;
  opt.stage_through_function = GetParam().through_function;
  Harness h(config_for(watch()), me.client, opt);
  h.on_entry = [&](const Record&, size_t n) {
    // The rule is added from inside the report of row 2, when the first request has been answered
    // and the next one has not gone out. Adding it before the pass would hit the first request,
    // and the pass would end with no entries.
    if (n == 2) {
      tt::FaultRule f;
      f.user_id = me.account.user_id;
      f.path_prefix = staging_path(GetParam().through_function);
      f.method = "POST";
      f.action = GetParam().action;
      f.status = GetParam().status;
      f.hang_ms = 4000;
      // A closed connection needs two faults, because the HTTP client's own retry would otherwise
      // get a good answer and hide the outage. The other actions are not retried, so a second
      // fault would be left over for the next pass.
      f.count = f.action == "close" ? 2 : 1;
      tt::add_fault(f);
    }
  };
  h.engine->run_once();
  // `action` is a char pointer here, so it is wrapped in a string: a plain == would compare
  // addresses. Draining must happen before the second pass below, which would otherwise run into a
  // fault that is still waiting.
  if (std::string(GetParam().action) == "close")
    drain_close_faults(me.account, "POST", staging_path(GetParam().through_function));

  const auto errs = h.rec.errors();
  ASSERT_EQ(errs.size(), 1u);
  // rfind with a start position of 0 can match at the very beginning and nowhere else, so this
  // asks whether the message starts with the text. The row named is 3, the first row of the
  // request that failed.
  EXPECT_EQ(errs[0].rfind("a.csv row 3: backend unreachable", 0), 0u) << errs[0];
  EXPECT_NE(errs[0].find("will be retried"), std::string::npos) << errs[0];
  EXPECT_EQ(h.rec.entries().size(), 2u);
  // The pass stopped there: both files wait in the watch folder. Sync Now
  // reports the files it listed, whatever became of them.
  EXPECT_EQ(names_in(watch()), (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_TRUE(names_in(errors()).empty());
  EXPECT_EQ(h.rec.statuses().back().message, "Manual sync complete — processed 2 file(s).");

  Harness next(config_for(watch()), me.client);
  next.engine->run_once();
  EXPECT_TRUE(next.rec.errors().empty());
  // The second pass reads a.csv from its top again. U1 and U2 were staged before the outage and
  // come back as duplicates, U3 to U5 are staged now, and V1 of b.csv follows, which makes six
  // entries.
  EXPECT_EQ(statuses_of(next.rec.entries()),
            (std::vector<std::string>{"Duplicate", "Duplicate", "Staged", "Staged", "Staged", "Staged"}));
  EXPECT_EQ(staged_ticket_counts(me.account.user_id),
            (std::map<std::string, int>{{"U1", 1}, {"U2", 1}, {"U3", 1}, {"U4", 1}, {"U5", 1}, {"V1", 1}}));
  EXPECT_TRUE(names_in(watch()).empty());
  EXPECT_EQ(names_in(processed()).size(), 2u);
}

// The values are set by position, so the function cases write out 503 for "close" and "hang" just
// to reach the last field. The status codes listed here, 502, 503 and 504, are the ones that count
// as an unreachable backend.
INSTANTIATE_TEST_SUITE_P(Faults, FolderWatchOutageIT,
                         ::testing::Values(OutageCase{"connection_closed", "close"},
                                           OutageCase{"time_out", "hang"},
                                           OutageCase{"bad_gateway", "status", 502},
                                           OutageCase{"service_unavailable", "status", 503},
                                           OutageCase{"gateway_timeout", "status", 504},
                                           OutageCase{"function_connection_closed", "close", 503, true},
                                           OutageCase{"function_time_out", "hang", 503, true},
                                           OutageCase{"function_bad_gateway", "status", 502, true},
                                           OutageCase{"function_gateway_timeout", "status", 504, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Any other answer that is not a success refuses the row: the other rows go on
// and the file goes to `errors` as partial.
TEST_F(FolderWatchIT, OtherErrorAnswersToAnInsertAreRefusals) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  struct Case {
    const char* file;
    int status;
    bool through_function = false;
  };
  // 501 belongs here although its neighbours 502 to 504 do not: it refuses the row, where those
  // stop the pass. The e files go through the table and the f files through the function, and both
  // must end the same way.
  const Case cases[] = {{"e500.csv", 500},       {"e400.csv", 400},       {"e409.csv", 409},
                        {"e501.csv", 501},       {"f500.csv", 500, true}, {"f400.csv", 400, true},
                        {"f409.csv", 409, true}, {"f403.csv", 403, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The cases share one account, so the tickets are built from the file's stem, e500-1 to e500-3
    // for the first. Fixed tickets would be duplicates from the second case on and would never
    // reach the fault.
    const std::string base = fs::path(c.file).stem().string();
    write_file(watch() / c.file,
               csv_row("A", base + "-1", 10) + csv_row("A", base + "-2", 10) + csv_row("A", base + "-3", 10));
    // Two rows a request: the first request is refused, and so is its first
    // row when sent again on its own.
    FolderWatchOptions opt;
    opt.staging_batch_rows = 2;
    opt.stage_through_function = c.through_function;
    Harness h(config_for(watch()), me.client, opt);
    tt::FaultRule f;
    f.user_id = me.account.user_id;
    f.path_prefix = staging_path(c.through_function);
    f.method = "POST";
    f.action = "status";
    f.status = c.status;
    // Two faults are used up like this: the first refuses rows 1 and 2 sent together, the second
    // refuses row 1 on its own. Row 2 on its own and then row 3 find no fault left and are staged.
    f.count = 2;
    tt::add_fault(f);
    h.engine->run_once();
    const auto errs = h.rec.errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].rfind(base + ".csv row 1: ", 0), 0u) << errs[0];
    EXPECT_NE(errs[0].find("HTTP " + std::to_string(c.status)), std::string::npos) << errs[0];
    // The refused row appears as an error and not as an entry, so two entries remain for three
    // rows. The file counts as partly done and gets "_partial_" before the stamp.
    EXPECT_EQ(tx_ids(h.rec.entries()), (std::vector<std::string>{base + "-2", base + "-3"}));
    EXPECT_TRUE(fs::exists(errors() / (base + "_partial_" + kStamp + ".csv")));
    EXPECT_TRUE(names_in(watch()).empty());
  }
}

// Either read of the used tickets that does not answer completely stages
// nothing of the file: no answer or a gateway stops the pass; a refusal (500,
// 403) or a body that is not a list of rows leaves the file for the next poll.
TEST_F(FolderWatchIT, AFailingUsedTicketReadStagesNothingAndTheNextPollStagesTheFile) {
  TARNWICK_REQUIRE_FAULTS();
  tarnwick::ClientOptions opts;
  opts.request_timeout = std::chrono::milliseconds(1500);
  auto me = signed_in_owner(opts);
  write_file(watch() / "r.csv", csv_row("A", "W1", 10) + csv_row("A", "W2", 10));

  // `count` is how many requests the fault meets, two for "close" because of the client's retry.
  // `says` is the start of the expected message, and it is what separates the two outcomes:
  // backend unreachable, or tickets that could not be read.
  struct Case {
    const char* table;
    const char* action;
    int status;
    int count;
    const char* says;
  };
  const Case cases[] = {
      {"wtn_import_staging", "close", 0, 2, "r.csv: backend unreachable"},
      {"wtn_import_staging", "status", 502, 1, "r.csv: backend unreachable"},
      {"wtn_import_staging", "status", 503, 1, "r.csv: backend unreachable"},
      {"wtn_import_staging", "status", 504, 1, "r.csv: backend unreachable"},
      {"wtn_import_staging", "status", 500, 1, "r.csv: the tickets already used could not be read"},
      {"wtn_import_staging", "status", 403, 1, "r.csv: the tickets already used could not be read"},
      {"wtn_import_staging", "not_json", 200, 1, "r.csv: the tickets already used could not be read"},
      {"tw_dockets", "close", 0, 2, "r.csv: backend unreachable"},
      {"tw_dockets", "status", 500, 1, "r.csv: the tickets already used could not be read"},
      {"tw_dockets", "status", 403, 1, "r.csv: the tickets already used could not be read"},
      {"tw_dockets", "not_json", 200, 1, "r.csv: the tickets already used could not be read"},
  };
  // All cases run over the same r.csv and the same account. That works because a failed read must
  // leave both untouched: if one case staged or moved anything, the checks at the end of its round
  // would fail and the later cases would have no file.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.action + " " + std::to_string(c.status));
    tt::FaultRule f;
    f.user_id = me.account.user_id;
    f.path_prefix = std::string("/rest/v1/") + c.table;
    f.method = "GET";
    f.action = c.action;
    f.status = c.status;
    f.count = c.count;
    tt::add_fault(f);
    FolderWatchOptions two_requests;
    // The faults are aimed at the GET requests that read the used tickets, so the pass must take
    // the way that makes them before it inserts, and not the one through stage_rows.
    two_requests.stage_through_function = false;
    Harness h(config_for(watch()), me.client, two_requests);
    h.engine->run_once();
    // The short query keeps the answer to one row, while the path still begins with the prefix of
    // the rule, so it uses up what is left of the fault.
    if (std::string(c.action) == "close")
      drain_close_faults(me.account, "GET", std::string("/rest/v1/") + c.table + "?select=id&limit=1");
    ASSERT_EQ(h.rec.errors().size(), 1u);
    EXPECT_EQ(h.rec.errors()[0].rfind(c.says, 0), 0u) << h.rec.errors()[0];
    EXPECT_NE(h.rec.errors()[0].find("the file stays in the watch folder and will be retried next poll"),
              std::string::npos)
        << h.rec.errors()[0];
    EXPECT_TRUE(h.rec.entries().empty());
    EXPECT_EQ(names_in(watch()), std::vector<std::string>{"r.csv"});
    EXPECT_EQ(staged_count(me.account.user_id), 0);
  }

  Harness again(config_for(watch()), me.client);
  again.engine->run_once();
  EXPECT_TRUE(again.rec.errors().empty());
  EXPECT_EQ(statuses_of(again.rec.entries()), (std::vector<std::string>{"Staged", "Staged"}));
  EXPECT_TRUE(names_in(watch()).empty());
}

// A ticket staged by someone else between the pass's read and its insert (a
// second PC, with its own folder) is refused by the database; the pass reports
// it as the duplicate it is and the file is done.
TEST_F(FolderWatchIT, ATicketStagedElsewhereAfterTheReadIsReportedAsAlreadyStaged) {
  auto me = signed_in_owner();
  std::string rows;
  for (int i = 1; i <= 5; ++i) rows += csv_row("Co", "R" + std::to_string(i), i * 10);
  write_file(watch() / "race.csv", rows);
  FolderWatchOptions opt;
  // With two rows a request, R4 travels in the second one together with R3. The insert made below
  // during the first report then falls between the pass's read and that request.
  opt.staging_batch_rows = 2;
  Harness h(config_for(watch()), me.client, opt);
  h.on_entry = [&](const Record&, size_t n) {
    if (n != 1) return;
    // After the read, while rows 1 and 2 are reported: another writer stages R4.
    tt::sql_exec(
        "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data) "
        "values ($1::uuid, $1::uuid, 'staged', jsonb_build_object('ticket_id', 'R4'))",
        {me.account.user_id});
  };
  h.engine->run_once();
  EXPECT_TRUE(h.rec.errors().empty()) << h.rec.errors().front();
  // R3 shared its request with R4 and is still staged, so one refused ticket does not take its
  // neighbour down with it. No error is reported for R4, and the file counts as finished.
  EXPECT_EQ(statuses_of(h.rec.entries()),
            (std::vector<std::string>{"Staged", "Staged", "Staged", "Duplicate", "Staged"}));
  EXPECT_EQ(h.rec.entries()[3]["account"], "Ticket R4 already staged — skipped to avoid duplicate import");
  // The single R4 row is the one the other writer inserted; the pass added none of its own.
  EXPECT_EQ(staged_ticket_counts(me.account.user_id),
            (std::map<std::string, int>{{"R1", 1}, {"R2", 1}, {"R3", 1}, {"R4", 1}, {"R5", 1}}));
  EXPECT_TRUE(names_in(watch()).empty());
  EXPECT_EQ(names_in(processed()), std::vector<std::string>{std::string("race_") + kStamp + ".csv"});
}

// The client is built without signing in. Both ways of running must give exactly one report, with
// no scanning or watching message before it, and leave the file where it is. Because nothing
// changes, the second round can use the same file and client.
TEST_F(FolderWatchIT, WithoutASignedInUserTheRunEndsWithAStatus) {
  auto client = std::make_shared<tarnwick::SupabaseClient>(tt::backend_url(), tt::anon_key());
  write_file(watch() / "a.csv", csv_row("A", "N1", 10));
  for (bool poll : {false, true}) {
    SCOPED_TRACE(poll ? "poller" : "single pass");
    Harness h(config_for(watch()), client);
    if (poll) {
      h.engine->start();
      ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return !r.statuses().empty(); }));
      // The flag goes down shortly after the report that ended the wait above, so it is watched
      // for a while instead of being read once.
      EXPECT_TRUE(eventually([&] { return !h.engine->running.load(); }));
    } else {
      h.engine->run_once();
    }
    const auto st = h.rec.statuses();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_FALSE(st[0].connected);
    EXPECT_EQ(st[0].message, "Not signed in — please log in again.");
    EXPECT_FALSE(h.engine->running.load());
  }
  EXPECT_EQ(names_in(watch()), std::vector<std::string>{"a.csv"});
}

// ---------------------------------------------------------------------------
// Folders that cannot be used

TEST_F(FolderWatchIT, AMissingWatchFolderOrSubfolderEndsTheRunWithAStatus) {
  auto me = signed_in_owner();
  const fs::path missing = watch() / "nowhere";
  // A file where `processed` should be: the subfolder cannot be made.
  const fs::path blocked = watch() / "blocked";
  fs::create_directories(blocked);
  write_file(blocked / "processed", "not a folder");
  write_file(blocked / "a.csv", csv_row("A", "M1", 10));

  struct Case {
    fs::path folder;
    std::string message_start;
  };
  // The second message ends with a colon because the reason given by the system follows. Its
  // wording can differ from machine to machine, so the check below compares the start of the
  // message and no more.
  const Case cases[] = {{missing, "Watch folder not found: " + missing.string()},
                        {blocked, "Cannot create folder " + (blocked / "processed").string() + ": "}};
  for (const auto& c : cases) {
    for (bool poll : {false, true}) {
      SCOPED_TRACE(c.folder.string() + (poll ? " poller" : " single pass"));
      Harness h(config_for(c.folder), me.client);
      if (poll) {
        h.engine->start();
        ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return !r.statuses().empty(); }));
        // The loop clears running right after its last report.
        EXPECT_TRUE(eventually([&] { return !h.engine->running.load(); }));
      } else {
        h.engine->run_once();
      }
      const auto st = h.rec.statuses();
      ASSERT_EQ(st.size(), 1u);
      EXPECT_FALSE(st[0].connected);
      EXPECT_EQ(st[0].message.rfind(c.message_start, 0), 0u) << st[0].message;
    }
  }
  // The folder could not be prepared, so the file in it was never taken up: it is still in place
  // and the account has no rows.
  EXPECT_TRUE(fs::exists(blocked / "a.csv"));
  EXPECT_EQ(staged_count(me.account.user_id), 0);
}

// ---------------------------------------------------------------------------
// Only the folder's own files

TEST_F(FolderWatchIT, ALinkNamedLikeAnExportIsSkippedWithOneMessageAndLeftAlone) {
  auto me = signed_in_owner();
  // A second temporary folder stands for files that have nothing to do with the watch folder. One
  // link leads to a file in it, another to the folder as a whole, and both have names that end in
  // .csv.
  TempDir elsewhere;
  const fs::path secret = elsewhere.path() / "secret.txt";
  write_file(secret, csv_row("Not Mine", "S1", 10) + csv_row("Not Mine", "S2", 20));
  fs::create_symlink(secret, watch() / "x.csv");
  fs::create_directory_symlink(elsewhere.path(), watch() / "folder.csv");
  write_file(watch() / "a.csv", csv_row("A", "L1", 10));

  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_EQ(tx_ids(h.rec.entries()), std::vector<std::string>{"L1"});
  const auto errs = h.rec.errors();
  // The two messages come in the order of the listing, folder.csv before x.csv. Neither link is
  // counted in the closing message, which speaks of the one real file.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].rfind("folder.csv: skipped — it is a link", 0), 0u) << errs[0];
  EXPECT_EQ(errs[1].rfind("x.csv: skipped — it is a link", 0), 0u) << errs[1];
  EXPECT_EQ(staged_ticket_counts(me.account.user_id), (std::map<std::string, int>{{"L1", 1}}));
  EXPECT_TRUE(fs::is_symlink(watch() / "x.csv"));
  // The target's content is unchanged and the link itself is still there, so the pass neither
  // staged what lies behind it nor moved it.
  EXPECT_EQ(read_file(secret), csv_row("Not Mine", "S1", 10) + csv_row("Not Mine", "S2", 20));
  EXPECT_EQ(h.rec.statuses().back().message, "Manual sync complete — processed 1 file(s).");

  // Told once while the links stay; a link that went and came back is told again.
  h.engine->run_once();
  // The same engine object runs again here, on purpose: the count stays at two because it has
  // already told of both links.
  EXPECT_EQ(h.rec.errors().size(), 2u);
  fs::remove(watch() / "x.csv");
  // This pass runs while x.csv is absent, which is what makes the engine forget it. The link made
  // next is then reported as new and brings the count to three, while folder.csv, which never
  // left, stays silent.
  h.engine->run_once();
  fs::create_symlink(secret, watch() / "x.csv");
  h.engine->run_once();
  ASSERT_EQ(h.rec.errors().size(), 3u);
  EXPECT_EQ(h.rec.errors()[2].rfind("x.csv: skipped — it is a link", 0), 0u) << h.rec.errors()[2];
}

// The link is already there when the pass starts, so the run ends with its one status before any
// file is read. Each subfolder is tried with its own pair of folders, so the first case leaves
// nothing behind for the second.
TEST_F(FolderWatchIT, AProcessedOrErrorsFolderThatIsALinkStopsTheRun) {
  auto me = signed_in_owner();
  for (const char* sub : {"processed", "errors"}) {
    SCOPED_TRACE(sub);
    TempDir w, outside;
    fs::create_directory_symlink(outside.path(), w.path() / sub);
    write_file(w.path() / "a.csv", csv_row("A", std::string("K-") + sub, 10));
    Harness h(config_for(w.path()), me.client);
    h.engine->run_once();
    const auto st = h.rec.statuses();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_FALSE(st[0].connected);
    EXPECT_EQ(st[0].message,
              (w.path() / sub).string() +
                  " is a link, not a folder inside the watch folder — files are not moved through it");
    EXPECT_TRUE(fs::exists(w.path() / "a.csv"));
    EXPECT_TRUE(names_in(outside.path()).empty());
  }
  EXPECT_EQ(staged_count(me.account.user_id), 0);
}

TEST_F(FolderWatchIT, AProcessedFolderSwappedForALinkDuringThePassReceivesNothing) {
  auto me = signed_in_owner();
  TempDir outside;
  write_file(watch() / "a.csv", csv_row("A", "SW1", 10));
  Harness h(config_for(watch()), me.client);
  // The hook runs after the folders were checked and before the file is moved, so the check made
  // at the start of the pass is not enough. fs::remove works here because `processed` is still
  // empty; it fails on a folder with content. The file has one row, so the swap happens once.
  h.on_entry = [&](const Record&, size_t) {
    fs::remove(processed());
    fs::create_directory_symlink(outside.path(), processed());
  };
  h.engine->run_once();
  const auto errs = h.rec.errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "a.csv: " + processed().string() +
                         " is a link, not a folder inside the watch folder — files are not moved through it");
  EXPECT_EQ(names_in(watch()), std::vector<std::string>{"a.csv"});
  EXPECT_TRUE(names_in(outside.path()).empty());
}

TEST_F(FolderWatchIT, NamesAndContentThatUsedToStickNowStageAndMove) {
  auto me = signed_in_owner();
  using namespace std::string_literals;
  // The name comes to 254 bytes with its ending. The stamp adds 16 more, which is what makes the
  // moved name too long unless the stem is cut.
  const std::string long_base(250, 'w');
  write_file(watch() / (long_base + ".csv"), csv_row("Long", "N1", 10));
  write_file(watch() / ".csv", csv_row("Dot", "N2", 10));
  // The s suffix makes a std::string that knows its length. As a plain literal the text would end
  // at the first zero byte, and the file would hold nothing but "Acme". The row also stops after
  // three cells, so the other mapped columns are missing.
  write_file(watch() / "nul.csv", "Acme\0 Ltd,N3\0,10\r\n"s);
  // UTF-16 little-endian with its mark: "Uni £,N4,12".
  std::string utf16 = "\xFF\xFE"s;
  // Writes the low byte first and then the high one, as the mark FF FE announces. The pound sign,
  // 00A3, becomes A3 00, and the letter U becomes 55 00.
  for (char16_t c : std::u16string(u"Uni \u00A3,N4,12\r\n")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  write_file(watch() / "unicode.csv", utf16);

  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_TRUE(h.rec.errors().empty()) << h.rec.errors().front();
  EXPECT_TRUE(names_in(watch()).empty());
  const std::string stamp = std::string("_") + kStamp + ".csv";
  // "_20250305_140709.csv" is 20 bytes long, so the stem keeps what the limit leaves after those
  // 20. The stamp and the ending stay whole and the stem gives way.
  const std::string cut = long_base.substr(0, tarnwick::kMaxFileNameBytes - stamp.size());
  // The file called just ".csv" has nothing before its ending, so its new name is the stamp alone,
  // beginning with the underscore.
  EXPECT_EQ(names_in(processed()),
            (std::vector<std::string>{stamp, "nul" + stamp, "unicode" + stamp, cut + stamp}));
  const auto rows = tarnwick::testing::sql_exec(
      "select mapped_data->>'ticket_id' as t, mapped_data->>'company_name' as c from "
      "public.wtn_import_staging "
      "where primary_admin_id = $1::uuid order by 1",
      {me.account.user_id});
  // The rows are sorted by ticket, N1 to N4, so index 2 is the file with zero bytes and index 3
  // the UTF-16 one. The zero bytes are gone from both the company and the ticket.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2]["c"], "Acme Ltd");
  EXPECT_EQ(rows[2]["t"], "N3");
  EXPECT_EQ(rows[3]["c"], "Uni \u00A3");
}

TEST_F(FolderWatchIT, AMoveOntoAnExistingFileFailsAndLeavesBothFiles) {
  auto me = signed_in_owner();
  fs::create_directories(processed());
  // This is the very name the pass will build for m.csv under the fixed clock, so the clash is
  // certain. The text inside shows afterwards whether the earlier file was overwritten.
  const fs::path taken = processed() / (std::string("m_") + kStamp + ".csv");
  write_file(taken, "earlier import");
  write_file(watch() / "m.csv", csv_row("A", "MV1", 10));

  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  const auto errs = h.rec.errors();
  ASSERT_EQ(errs.size(), 1u);
  // Rows are staged before the file is moved, so MV1 is in the backend although the move failed.
  // That is why the next pass reports it as a duplicate and the count stays at one.
  EXPECT_EQ(errs[0].rfind("m.csv: cannot move to " + taken.string() + ": ", 0), 0u) << errs[0];
  EXPECT_EQ(read_file(taken), "earlier import");
  EXPECT_EQ(names_in(watch()), std::vector<std::string>{"m.csv"});

  // A second later the name is free; the row staged meanwhile is a duplicate.
  Harness next(config_for(watch()), me.client, clocked(1));
  next.engine->run_once();
  EXPECT_TRUE(next.rec.errors().empty());
  EXPECT_EQ(statuses_of(next.rec.entries()), std::vector<std::string>{"Duplicate"});
  EXPECT_TRUE(fs::exists(processed() / "m_20250305_140710.csv"));
  EXPECT_EQ(staged_count(me.account.user_id), 1);
}

// ---------------------------------------------------------------------------
// Files still in use

TEST_F(FolderWatchIT, ALockedFileIsReportedAtEveryPassUntilReleased) {
  auto me = signed_in_owner();
  write_file(watch() / "held.csv", csv_row("A", "L1", 10));
  write_file(watch() / "free.csv", csv_row("B", "L2", 20));
  std::atomic<bool> held{true};
  FolderWatchOptions opt;
  // Takes the place of the engine's file reader and throws what a locked file would, so no other
  // program is needed to hold it. `held` is taken by reference: the options are copied into each
  // Harness, and all of them follow the same flag.
  opt.read_rows = [&](const fs::path& p, int skip) {
    if (held && p.filename() == "held.csv") throw tarnwick::FileLockedError("held", EACCES);
    return tarnwick::read_data_rows(p, skip);
  };
  // The first pass lists both files, reports held.csv and moves free.csv, so it counts 2. The
  // second finds held.csv alone and counts 1. A new Harness each time means every recorder shows
  // the one message of its own pass.
  for (int pass = 0; pass < 2; ++pass) {
    Harness h(config_for(watch()), me.client, opt);
    h.engine->run_once();
    EXPECT_EQ(h.rec.errors(), std::vector<std::string>{
                                  "held.csv: file is locked by another application — will retry next poll"});
    EXPECT_EQ(names_in(watch()), std::vector<std::string>{"held.csv"});
    // A locked file was taken up and reported: it counts.
    EXPECT_EQ(h.rec.statuses().back().message, pass == 0 ? "Manual sync complete — processed 2 file(s)."
                                                         : "Manual sync complete — processed 1 file(s).");
  }
  held = false;
  Harness h(config_for(watch()), me.client, opt);
  h.engine->run_once();
  EXPECT_TRUE(h.rec.errors().empty());
  EXPECT_EQ(tx_ids(h.rec.entries()), std::vector<std::string>{"L1"});
  EXPECT_TRUE(names_in(watch()).empty());
}

TEST_F(FolderWatchIT, AFileChangedInTheLastTwoSecondsIsLeftForALaterPass) {
  auto me = signed_in_owner();
  write_file(watch() / "fresh.csv", csv_row("A", "F1", 10), /*aged=*/false);
  write_file(watch() / "old.csv", csv_row("B", "F2", 20));
  // A file that grows while it is read is left too.
  write_file(watch() / "growing.csv", csv_row("C", "F3", 30));
  FolderWatchOptions opt;
  std::atomic<int> grown{0};
  opt.read_rows = [&](const fs::path& p, int skip) {
    auto rows = tarnwick::read_data_rows(p, skip);
    // Just the first read of growing.csv is followed by a change, since grown++ gives 0 once. The
    // rows in `rows` were read before F4 was added, so staging them and moving the file would lose
    // F4.
    if (p.filename() == "growing.csv" && grown++ == 0) {
      std::ofstream(p, std::ios::app | std::ios::binary) << csv_row("C", "F4", 40);
      // The stream above is a temporary and closes at its semicolon, so the new bytes are written
      // before the time is set back. Twenty seconds makes the file look old enough, so its age
      // alone does not hold it back: the pass has to notice the change made during its read.
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(20));
    }
    return rows;
  };
  Harness h(config_for(watch()), me.client, opt);
  h.engine->run_once();
  EXPECT_TRUE(h.rec.errors().empty());
  EXPECT_EQ(tx_ids(h.rec.entries()), std::vector<std::string>{"F2"});
  EXPECT_EQ(names_in(watch()), (std::vector<std::string>{"fresh.csv", "growing.csv"}));
  // The count is of the files listed, whatever became of them.
  EXPECT_EQ(h.rec.statuses().back().message, "Manual sync complete — processed 3 file(s).");

  // Three seconds is just over the two-second settle time, so the next pass may take the file
  // without the test having to wait.
  fs::last_write_time(watch() / "fresh.csv", fs::file_time_type::clock::now() - std::chrono::seconds(3));
  Harness next(config_for(watch()), me.client, opt);
  next.engine->run_once();
  // F4 appears now because growing.csv is read afresh from the start. F3 is staged and not a
  // duplicate, which shows that the first pass staged nothing of that file.
  EXPECT_EQ(tx_ids(next.rec.entries()), (std::vector<std::string>{"F1", "F3", "F4"}));
  EXPECT_TRUE(names_in(watch()).empty());
  EXPECT_EQ(next.rec.statuses().back().message, "Manual sync complete — processed 2 file(s).");
}

// A file that is left for later gives no entry and no error, so the closing message, which counts
// it as listed, is the one place where it shows.
TEST_F(FolderWatchIT, ASyncNowLeavesAFileStillBeingWrittenAndCountsItAsListed) {
  auto me = signed_in_owner();
  write_file(watch() / "busy.csv", csv_row("A", "B1", 10), /*aged=*/false);
  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_TRUE(h.rec.entries().empty());
  EXPECT_TRUE(h.rec.errors().empty());
  const auto st = h.rec.statuses();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_FALSE(st[1].connected);
  EXPECT_EQ(st[1].message, "Manual sync complete — processed 1 file(s).");
  EXPECT_EQ(names_in(watch()), std::vector<std::string>{"busy.csv"});
}

TEST_F(FolderWatchIT, AFileStampedInTheFutureCountsAsSettledOnceItLooksTheSameForTheSettleTime) {
  auto me = signed_in_owner();
  write_file(watch() / "skew.csv", csv_row("A", "K1", 10), false);
  fs::last_write_time(watch() / "skew.csv", fs::file_time_type::clock::now() + std::chrono::hours(1));
  // A steady clock run by hand: the test moves it in exact steps and never sleeps. The starting
  // value has no meaning of its own; the differences between passes are what count.
  std::atomic<long long> steady_ms{1'000'000};
  FolderWatchOptions opt;
  opt.steady_now = [&] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms.load()));
  };
  {
    // Each pass has an engine of its own, and the earlier one is gone by then. What was first seen
    // of the file must therefore be remembered outside the engine, or the two seconds would start
    // again with every pass.
    Harness h(config_for(watch()), me.client, opt);
    h.engine->run_once();
    EXPECT_TRUE(h.rec.entries().empty());
  }
  // The file is first seen at 1,000,000 ms. At 1,001,999 it has looked the same for 1999 ms and is
  // still left alone; one more millisecond makes 2000 and the pass takes it.
  steady_ms += 1999;
  {
    Harness h(config_for(watch()), me.client, opt);
    h.engine->run_once();
    EXPECT_TRUE(h.rec.entries().empty());
  }
  steady_ms += 1;
  Harness h(config_for(watch()), me.client, opt);
  h.engine->run_once();
  EXPECT_EQ(tx_ids(h.rec.entries()), std::vector<std::string>{"K1"});
}

// ---------------------------------------------------------------------------
// The poller

TEST_F(FolderWatchIT, StopDuringTheWaitEndsAtOnce) {
  auto me = signed_in_owner();
  write_file(watch() / "p.csv", csv_row("A", "P1", 10));
  // With an hour between passes, a stop that did not interrupt the wait would run far past the
  // limits below.
  Harness h(config_for(watch(), 0, standard_col_map(), /*interval=*/3600), me.client);
  h.engine->start();
  EXPECT_TRUE(h.engine->running.load());
  h.engine->start();  // running: nothing happens
  ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return r.entries().size() == 1; }));
  // The file leaves the watch folder just before the loop waits; then stop.
  ASSERT_TRUE(eventually([&] { return names_in(watch()).empty(); }));
  const auto t0 = std::chrono::steady_clock::now();
  h.engine->stop();
  // The flag is down as soon as stop() returns, while the "Stopped" report comes from the loop and
  // may be later, so that one is waited for.
  EXPECT_FALSE(h.engine->running.load());
  ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return r.has_status("Stopped"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));  // not the hour-long wait
  const auto st = h.rec.statuses();
  // Two reports in all: had the second start() begun another loop, there would be a second
  // "Watching" message.
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].message, "Watching " + watch().string());
  EXPECT_TRUE(st[0].connected);
  EXPECT_FALSE(st[1].connected);
}

TEST_F(FolderWatchIT, StopDuringAPassEndsItAtTheNextRequestAndTheEngineCanStartAgain) {
  auto me = signed_in_owner();
  for (const char* n : {"s1.csv", "s2.csv", "s3.csv"})
    write_file(watch() / n,
               csv_row("A", std::string("ST-") + n, 10) + csv_row("A", std::string("ST2-") + n, 10));
  Harness h(config_for(watch(), 0, standard_col_map(), 0.01), me.client);
  // stop() is called here on the engine's own thread, from within its callback. It must return
  // without waiting for that thread to end, because the thread cannot end until the callback has
  // returned.
  h.on_entry = [&](const Record&, size_t n) {
    if (n == 1) h.engine->stop();
  };
  h.engine->start();
  ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return r.has_status("Stopped"); }));
  // The first file's rows went in one request, so that file is done; the
  // next request (the second file's used-ticket read) was cancelled: no
  // failure reported, the other files left in place as if the program had
  // ended there.
  EXPECT_EQ(h.rec.entries().size(), 2u);
  EXPECT_TRUE(h.rec.errors().empty()) << h.rec.errors().front();
  EXPECT_EQ(names_in(watch()), (std::vector<std::string>{"s2.csv", "s3.csv"}));
  EXPECT_EQ(names_in(processed()).size(), 1u);
  EXPECT_EQ(staged_count(me.account.user_id), 2);

  // Started again, the next pass takes up where it ended.
  h.on_entry = nullptr;
  h.engine->start();
  // The recorder keeps the entries of both runs: two from the first and four from the files that
  // were left.
  ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return r.entries().size() == 6; }));
  ASSERT_TRUE(eventually([&] { return names_in(processed()).size() == 3; }));
  h.engine->stop();
  // has_status("Stopped") is already true from the first run and would not wait at all, so the
  // messages are counted until there are two. Each comparison adds 0 or 1.
  ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) {
    int n = 0;
    for (const auto& s : r.statuses()) n += s.message == "Stopped";
    return n == 2;
  }));
  EXPECT_TRUE(h.rec.errors().empty());
  std::map<std::string, int> want;
  for (const char* n : {"s1.csv", "s2.csv", "s3.csv"}) {
    want[std::string("ST-") + n] = 1;
    want[std::string("ST2-") + n] = 1;
  }
  // One row for each of the six tickets shows that the cancelled pass left nothing half done that
  // the second run would stage again.
  EXPECT_EQ(staged_ticket_counts(me.account.user_id), want);
}

TEST_F(FolderWatchIT, AnEngineDestroyedWhileARequestHangsEndsItAndJoinsItsThread) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  write_file(watch() / "hang.csv", csv_row("A", "H1", 10) + csv_row("A", "H2", 10));
  // Every insert of this account hangs: the backend would answer after a minute.
  tt::FaultRule f;
  f.user_id = me.account.user_id;
  f.path_prefix = "/rest/v1/rpc/stage_rows";
  f.method = "POST";
  // The number is far above what one pass can send, so a repeated request would hang as well and
  // could not slip through to the backend.
  f.count = 1000;
  f.action = "hang";
  f.hang_ms = 60000;
  tt::add_fault(f);
  fake::Latch sending;
  // The spy sees a request before it goes out, and opens the latch for the staging request.
  // Waiting for it makes sure the engine is destroyed at that point and not during an earlier
  // request.
  auto client = spied_client_for(me.account, [&](const tarnwick::Request& req) {
    if (req.method == "POST" && req.url.find("/rest/v1/rpc/stage_rows") != std::string::npos) sending.open();
  });
  std::atomic<bool> destroyed{false};
  std::atomic<int> late_calls{0};
  auto late = [&] {
    if (destroyed) ++late_calls;
  };
  // The engine is built without a Harness so that it can be destroyed alone, while the flag and
  // the counter its callbacks use live on.
  auto engine = std::make_unique<FolderWatchEngine>(
      config_for(watch(), 0, standard_col_map(), 3600), [&](const Record&) { late(); },
      [&](const std::string&) { late(); }, [&](bool, const std::string&) { late(); }, clocked(0, client));
  // No thread may be left from before, otherwise the same check after the engine is gone would say
  // nothing about this engine.
  ASSERT_EQ(tarnwick::program_threads().live(), 0);
  engine->start();
  ASSERT_TRUE(sending.wait());
  engine.reset();
  // Set after the destructor has returned, so `late` counts calls made once the engine is gone and
  // ignores those made while it shuts down.
  destroyed = true;
  // Joined, not left behind: the hanging request was cancelled.
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
  EXPECT_EQ(late_calls.load(), 0);
  EXPECT_EQ(names_in(watch()), std::vector<std::string>{"hang.csv"});
  EXPECT_EQ(staged_count(me.account.user_id), 0);
}

TEST_F(FolderWatchIT, AnEngineDestroyedWhileWaitingReportsNothingMore) {
  auto me = signed_in_owner();
  write_file(watch() / "one.csv", csv_row("A", "J1", 10));
  std::atomic<int> after{0};
  std::atomic<bool> destroyed{false};
  Recorder rec;
  auto engine = std::make_unique<FolderWatchEngine>(
      config_for(watch(), 0, standard_col_map(), 3600), [&](const Record& e) { rec.on_sync(e); }, nullptr,
      [&](bool c, const std::string& m) {
        if (destroyed) ++after;
        rec.on_status(c, m);
      },
      clocked(0, me.client));
  engine->start();
  ASSERT_TRUE(rec.wait_until([](const Recorder& r) { return r.entries().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return names_in(watch()).empty(); }));
  // Destroying the engine ends the wait as stop() does, but silently. After stop() a "Stopped"
  // report follows; here the check below wants none, not even one made while the destructor runs.
  engine.reset();
  destroyed = true;
  EXPECT_EQ(after.load(), 0);
  EXPECT_FALSE(rec.has_status("Stopped"));  // the receiver hears nothing once it lets go
}

TEST_F(FolderWatchIT, AnEngineDestroyedFromItsOwnCallbackDoesNotDeadlock) {
  auto me = signed_in_owner();
  write_file(watch() / "self.csv", csv_row("A", "SELF1", 10) + csv_row("A", "SELF2", 10));
  // The pointer lives outside the callback, so the callback can destroy the engine that is calling
  // it. The destructor then runs on the engine's own thread, which cannot join itself.
  std::unique_ptr<FolderWatchEngine> engine;
  std::mutex mu;
  std::condition_variable cv;
  bool gone = false;
  engine = std::make_unique<FolderWatchEngine>(
      config_for(watch(), 0, standard_col_map(), 3600),
      [&](const Record&) {
        std::lock_guard lock(mu);
        // The file has two rows, so the engine is destroyed between the two reports. `gone` is set
        // under the same mutex after reset() has returned, which tells the waiting test that the
        // destructor came to its end.
        engine.reset();
        gone = true;
        cv.notify_all();
      },
      nullptr, nullptr, clocked(0, me.client));
  engine->start();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return gone; }));
  EXPECT_EQ(engine, nullptr);
}

// ---------------------------------------------------------------------------
// One pass per folder in the process

TEST_F(FolderWatchIT, ConcurrentPassesOverOneFolderStageEachTicketOnce) {
  auto me = signed_in_owner();
  std::map<std::string, int> want;
  // Four files of fifteen rows make sixty different tickets, enough for the passes to overlap.
  // `want` collects them with a count of one, so both a lost ticket and a doubled one fail the
  // comparison.
  for (int f = 0; f < 4; ++f) {
    std::string rows;
    for (int i = 0; i < 15; ++i) {
      const std::string t = "C" + std::to_string(f) + "-" + std::to_string(i);
      rows += csv_row("A", t, 10);
      want[t] = 1;
    }
    write_file(watch() / ("c" + std::to_string(f) + ".csv"), rows);
  }
  // The same folder under three spellings, from a poller and two single passes.
  const fs::path spellings[] = {watch(), watch() / "." / "", watch() / "processed" / ".."};
  std::vector<std::unique_ptr<Harness>> hs;
  for (int i = 0; i < 3; ++i) {
    FolderWatchOptions opt;
    // The clocks stand a second apart, so files moved by different engines get different stamps.
    opt.local_now = [i] { return fixed_now() + std::chrono::seconds(i); };
    hs.push_back(std::make_unique<Harness>(config_for(spellings[i]), me.client, opt));
  }
  // The third spelling goes through `processed` and back up, and the system can follow it only if
  // that folder exists. It must be made before the threads start.
  fs::create_directories(processed());
  std::vector<std::thread> threads;
  // Each thread makes one run_once on its own engine, all through the same client. The index is
  // copied into the lambda because the loop variable changes while the threads are starting.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { hs[i]->engine->run_once(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(staged_ticket_counts(me.account.user_id), want);
  EXPECT_TRUE(names_in(watch()).empty());
  for (const auto& h : hs) EXPECT_TRUE(h->rec.errors().empty()) << h->rec.errors().front();
}

TEST_F(FolderWatchIT, ASecondPassWaitsForTheFirst) {
  auto me = signed_in_owner();
  write_file(watch() / "w.csv", csv_row("A", "WAIT1", 10));
  Harness h(config_for(watch()), me.client);
  std::thread t;
  {
    // The test itself plays the first pass by holding the folder's lock until the end of this
    // block. `t` is declared outside it so that the thread can be joined after the lock is let go.
    tarnwick::WatchFolderPassLock held(watch());
    ASSERT_TRUE(held.owns());
    t = std::thread([&] { h.engine->run_once(); });
    ASSERT_TRUE(h.rec.wait_until([](const Recorder& r) { return !r.statuses().empty(); }));
    // Scanning was announced, but the pass cannot start while the folder is held
    // (a pass of this process waits; it is not skipped as another process's would be).
    EXPECT_TRUE(h.rec.entries().empty());
    // The lock file is visible while the folder is held. The last check of the test finds the
    // folder empty, so it is gone again once the pass has ended.
    EXPECT_EQ(names_in(watch()), (std::vector<std::string>{tarnwick::kPassLockFileName, "w.csv"}));
  }
  // The join has to stay below the closing brace. Inside the block it would wait for a pass that
  // is itself waiting for the lock, and neither would end.
  t.join();
  EXPECT_EQ(tx_ids(h.rec.entries()), std::vector<std::string>{"WAIT1"});
  EXPECT_TRUE(h.rec.errors().empty());
  EXPECT_TRUE(names_in(watch()).empty());
}

// ---------------------------------------------------------------------------
// Accounts

TEST_F(FolderWatchIT, UsedTicketsAreReadInPagesOverEveryRowOfTheAccount) {
  auto me = signed_in_owner();
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data) "
      "select $1::uuid, $1::uuid, jsonb_build_object('ticket_id', 'PG-' || g) from generate_series(1, 2500) "
      "g",
      {me.account.user_id});
  tt::sql_exec(
      "insert into public.tw_dockets (user_id, primary_admin_id, weighbridge_ref) "
      "select $1::uuid, $1::uuid, 'DK-' || g from generate_series(1, 1200) g",
      {me.account.user_id});
  // This engine never runs a pass; it is there so that the look-up can be called directly. Empty
  // callbacks will do, since the test just uses the returned set.
  FolderWatchEngine probe(config_for(watch()), {}, {}, {}, clocked(0, me.client));
  const auto used = probe._fetch_existing_tickets(me.account.user_id);
  // 2500 staged tickets and 1200 docket references share no value, so the set holds 3700. The last
  // reference of each table is checked as well, since a read that stopped early would miss those
  // first.
  EXPECT_EQ(used.size(), 3700u);
  EXPECT_TRUE(used.count("PG-2500"));
  EXPECT_TRUE(used.count("DK-1200"));
  // A count that is a whole number of pages: the last page is full, and the
  // rows after it (none here) are still looked for.
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data) "
      "select $1::uuid, $1::uuid, jsonb_build_object('ticket_id', 'PG-' || g) from generate_series(2501, "
      "3000) "
      "g",
      {me.account.user_id});
  // The same engine is asked again and must see the 500 rows added since, 3000 and 1200 making
  // 4200, so the result is read anew and not remembered.
  EXPECT_EQ(probe._fetch_existing_tickets(me.account.user_id).size(), 4200u);

  // The used tickets are taken from both ends of the staged rows and from well down the dockets,
  // so a pass that read just the beginning of either table would stage one of them again.
  write_file(watch() / "pg.csv", csv_row("A", "PG-1", 1) + csv_row("A", "PG-2499", 1) +
                                     csv_row("A", "DK-1001", 1) + csv_row("A", "NEW-1", 1));
  Harness h(config_for(watch()), me.client);
  h.engine->run_once();
  EXPECT_EQ(statuses_of(h.rec.entries()),
            (std::vector<std::string>{"Duplicate", "Duplicate", "Duplicate", "Staged"}));
}

TEST_F(FolderWatchIT, OneFileCanBeProcessedOnItsOwn) {
  auto me = signed_in_owner();
  write_file(watch() / "single.csv", "skip me\r\n" + csv_row("A", "ONE-1", 10));
  // run_once makes these folders before it takes up a file. Here the file step is called directly,
  // so the test has to provide them.
  fs::create_directories(processed());
  fs::create_directories(errors());
  Harness h(config_for(watch()), me.client);
  // Skip count and unit come from the arguments and not from the engine's config, which says 0 and
  // "kg". So the first line is skipped and 10 tonnes are reported as 10000 kg. The id is given
  // twice because an owner is both the user and the account.
  h.engine->_process_file(watch() / "single.csv", processed(), errors(), standard_col_map(), 1, "tonnes",
                          me.account.user_id, me.account.user_id);
  const auto entries = h.rec.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["tx_id"], "ONE-1");
  EXPECT_EQ(entries[0]["net_kg"], 10000.0);
  // Status messages belong to a run over the folder. Handling one file gives entries but no
  // status.
  EXPECT_TRUE(h.rec.statuses().empty());
  EXPECT_EQ(names_in(processed()), std::vector<std::string>{std::string("single_") + kStamp + ".csv"});
}

TEST_F(FolderWatchIT, ASeatUserStagesForTheAccountAndSeesItsTickets) {
  auto owner = tt::create_account();
  auto seat = tt::create_seat_user(owner);
  auto seat_client = client_for(seat);
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, mapped_data) values "
      "($1::uuid, $1::uuid, '{\"ticket_id\": \"OWN-1\"}')",
      {owner.user_id});
  write_file(watch() / "seat.csv", csv_row("A", "OWN-1", 10) + csv_row("A", "SEAT-1", 10));
  Harness h(config_for(watch()), seat_client);
  // The pair is the user's own id first and the account owner's second. For an owner both are the
  // same, so a seat user is needed to see whether they are mixed up.
  EXPECT_EQ(h.engine->_resolve_user(), std::make_optional(std::make_pair(seat.user_id, owner.user_id)));
  h.engine->run_once();
  // OWN-1 was staged by the owner and is a duplicate for the seat user too: used tickets are
  // looked up for the account, not for the person signed in.
  EXPECT_EQ(statuses_of(h.rec.entries()), (std::vector<std::string>{"Duplicate", "Staged"}));
  auto rows = tt::sql_exec(
      "select user_id::text from public.wtn_import_staging where primary_admin_id = $1::uuid and "
      "mapped_data->>'ticket_id' = 'SEAT-1'",
      {owner.user_id});
  ASSERT_EQ(rows.size(), 1u);
  // The row is found under the owner's account id but carries the seat user's own id, so it stays
  // visible who staged it.
  EXPECT_EQ(rows[0]["user_id"], seat.user_id);
}

}  // namespace
