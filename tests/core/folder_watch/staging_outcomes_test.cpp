// A pass's outcomes do not depend on how many rows go in one request: the
// same files give the same activity entries, row errors, staged rows and file
// places whether each row is sent alone or many are sent together.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "fake_tables.h"
#include "folder_watch/engine.h"
#include "temp_files.h"

namespace {

using fake::FakeBackend;
using fake::json_response;
using fake::names_in;
using fake::TempDir;
using fake::write_file;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

// Tickets the fake backend treats specially in any request that carries them.
constexpr const char* kRefused = "REFUSED";  // 400, as a constraint would
constexpr const char* kDown = "DOWN";        // 503: the service is unavailable
// 409 23505, as the unique index answers a ticket another PC staged since the read.
constexpr const char* kRaced = "RACED";

bool carries(const Record& rows, const std::string& ticket) {
  for (const auto& r : rows)
    if (r["mapped_data"].value("ticket_id", "") == ticket) return true;
  return false;
}

struct Outcome {
  std::vector<std::string> entries;  // "ticket status"
  std::vector<std::string> errors;
  std::vector<std::string> staged;  // tickets, in the order they were written
  std::vector<std::string> watch, processed, errors_folder;
  int insert_requests = 0;
};

std::string show(const Outcome& o) {
  std::string s;
  for (const auto& e : o.entries) s += e + "; ";
  s += "| ";
  for (const auto& e : o.errors) s += e + "; ";
  return s;
}

// One Sync Now over `files` with `batch_rows` rows per request; then, when
// `down_then_up` is set, the outage is over and a second pass runs.
Outcome run(const std::vector<std::pair<std::string, std::string>>& files,
            const std::vector<std::string>& used, std::size_t batch_rows, bool down_then_up) {
  auto clock = std::make_shared<fake::FakeClock>();
  auto backend = std::make_shared<FakeBackend>(clock);
  auto client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                           tarnwick::ClientOptions{}, clock);
  client->sign_in_with_password(backend->email, backend->password);
  fake::FakeTables tables;
  for (const auto& t : used) tables.seed(t);
  bool outage = true;
  tables.on_insert = [&](const Record& rows) -> std::optional<Response> {
    if (carries(rows, kRefused))
      return json_response(400, Record{{"code", "23514"}, {"message", "violates check constraint"}});
    if (outage && carries(rows, kDown)) return json_response(503, Record{{"message", "Service Unavailable"}});
    if (carries(rows, kRaced))
      return json_response(
          409, Record{{"code", "23505"}, {"message", "duplicate key value violates unique constraint"}});
    return std::nullopt;
  };
  backend->rest = [&](const Request& r) { return tables.handle(r); };
  TempDir dir;
  for (const auto& [name, text] : files) write_file(dir.path() / name, text);

  Outcome o;
  auto pass = [&] {
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    opt.settle_time = std::chrono::milliseconds(0);
    opt.staging_batch_rows = batch_rows;
    opt.local_now = [] {
      return tarnwick::LocalTime(std::chrono::local_days{std::chrono::year{2025} / 3 / 5});
    };
    Record config{{"watch_folder", dir.path().string()},
                  {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}}}};
    tarnwick::FolderWatchEngine engine(
        config,
        [&](const Record& e) {
          o.entries.push_back(e["tx_id"].get<std::string>() + " " + e["status"].get<std::string>());
        },
        [&](const std::string& m) { o.errors.push_back(m); }, {}, opt);
    engine.run_once();
  };
  pass();
  if (down_then_up) {
    o.entries.push_back("-- second pass --");
    outage = false;
    pass();
  }
  for (const auto& row : tables.staged()) o.staged.push_back(row["mapped_data"].value("ticket_id", ""));
  o.watch = names_in(dir.path());
  o.processed = names_in(dir.path() / "processed");
  o.errors_folder = names_in(dir.path() / "errors");
  o.insert_requests = tables.insert_requests();
  return o;
}

std::string rows_of(const std::vector<std::string>& tickets) {
  std::string s;
  for (const auto& t : tickets) s += (t == "INVALID" ? "," : "Co,") + t + (t == "INVALID" ? ",0\n" : ",10\n");
  return s;
}

std::vector<std::string> numbered(const char* prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StagingOutcomes, TheSameWithOneRowOrManyRowsARequest) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> used;
    const char* expect_in_entries;  // a status the case must show, or null
    const char* expect_in_errors;   // part of an error the case must show, or null
  };
  const Case cases[] = {
      {"clean",
       {{"a.csv", rows_of(numbered("C", 7))}, {"b.csv", rows_of(numbered("D", 3))}},
       {},
       "Staged",
       nullptr},
      {"duplicates inside the file",
       {{"a.csv", rows_of(numbered("C", 3) + std::vector<std::string>{"C2", "C4", "C4", "C1"})}},
       {},
       "Duplicate",
       nullptr},
      {"tickets used already",
       {{"a.csv", rows_of(numbered("C", 6))}},
       {"C2", "C3", "C6"},
       "Duplicate",
       nullptr},
      {"invalid rows", {{"a.csv", rows_of({"C1", "INVALID", "C3"})}}, {}, "Invalid", nullptr},
      {"a ticket staged elsewhere since the read",
       {{"a.csv", rows_of(numbered("C", 3) + std::vector<std::string>{kRaced} + numbered("E", 3))}},
       {},
       "RACED Duplicate",
       nullptr},
      {"a refused row in the middle",
       {{"a.csv", rows_of(numbered("C", 4) + std::vector<std::string>{kRefused} + numbered("E", 4))},
        {"b.csv", rows_of({"F1"})}},
       {},
       "Staged",
       "row 5: violates check constraint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome alone = run(c.files, c.used, 1, false);
    if (c.expect_in_entries) {
      bool seen = false;
      for (const auto& e : alone.entries) seen = seen || e.find(c.expect_in_entries) != std::string::npos;
      EXPECT_TRUE(seen) << show(alone);
    }
    if (c.expect_in_errors) {
      ASSERT_EQ(alone.errors.size(), 1u) << show(alone);
      EXPECT_NE(alone.errors[0].find(c.expect_in_errors), std::string::npos) << alone.errors[0];
    }
    for (std::size_t batch : {std::size_t{2}, std::size_t{3}, std::size_t{100}}) {
      SCOPED_TRACE("rows per request: " + std::to_string(batch));
      const Outcome many = run(c.files, c.used, batch, false);
      EXPECT_EQ(many.entries, alone.entries);
      EXPECT_EQ(many.errors, alone.errors);
      EXPECT_EQ(many.staged, alone.staged);
      EXPECT_EQ(many.watch, alone.watch);
      EXPECT_EQ(many.processed, alone.processed);
      EXPECT_EQ(many.errors_folder, alone.errors_folder);
      // Fewer requests, except where a refused request is sent again row by row.
      if (batch == 100 && alone.insert_requests > 2 && alone.errors.empty() &&
          std::string(c.name) != "a ticket staged elsewhere since the read") {
        EXPECT_LT(many.insert_requests, alone.insert_requests);
      }
    }
  }
}

// An outage mid-file stops the pass in both ways and leaves the file; how
// many of its rows were written first depends on how they were grouped, but
// after the next pass every ticket is staged once and every file is in place.
TEST(StagingOutcomes, AnOutageMidFileLeavesTheFileAndTheNextPassEndsTheSame) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.csv", rows_of(numbered("C", 5) + std::vector<std::string>{kDown} + numbered("E", 3))},
      {"b.csv", rows_of({"F1"})}};
  const Outcome alone = run(files, {}, 1, true);
  for (std::size_t batch : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
    SCOPED_TRACE("rows per request: " + std::to_string(batch));
    const Outcome o = run(files, {}, batch, true);
    ASSERT_EQ(o.errors.size(), 1u) << show(o);
    EXPECT_NE(o.errors[0].find("backend unreachable"), std::string::npos) << o.errors[0];
    EXPECT_NE(o.errors[0].find("will be retried next poll"), std::string::npos) << o.errors[0];
    std::vector<std::string> sorted = o.staged;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> want = numbered("C", 5) + std::vector<std::string>{kDown} + numbered("E", 3) +
                                    std::vector<std::string>{"F1"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
    EXPECT_TRUE(o.watch.empty());
    EXPECT_EQ(o.processed, alone.processed);
    EXPECT_TRUE(o.errors_folder.empty());
  }
}

// The database refusing a ticket as already staged (another PC staged it since
// the duplicate read) is the skip the feed knows, not a failed row: the file
// is done and goes to `processed`.
TEST(StagingOutcomes, ATicketTheDatabaseAlreadyHoldsIsReportedAsADuplicate) {
  for (std::size_t batch : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
    SCOPED_TRACE("rows per request: " + std::to_string(batch));
    const Outcome o =
        run({{"a.csv", rows_of(numbered("C", 2) + std::vector<std::string>{kRaced} + numbered("E", 2))}}, {},
            batch, false);
    EXPECT_TRUE(o.errors.empty()) << show(o);
    EXPECT_EQ(o.entries, (std::vector<std::string>{"C1 Staged", "C2 Staged", "RACED Duplicate", "E1 Staged",
                                                   "E2 Staged"}));
    EXPECT_EQ(o.staged, (std::vector<std::string>{"C1", "C2", "E1", "E2"}));
    EXPECT_TRUE(o.watch.empty());
    EXPECT_EQ(o.processed.size(), 1u);
    EXPECT_TRUE(o.errors_folder.empty());
  }
}

// A pass stages a file only when both reads of the used tickets answered
// completely: any other answer leaves the file untouched, says why, and the
// next pass (reads answering again) stages it.
TEST(StagingOutcomes, AnIncompleteDuplicateReadStagesNothingOfTheFile) {
  struct Case {
    const char* name;
    const char* path;  // the read that fails
    std::function<Response()> answer;
    const char* says;
  };
  const auto status = [](int code) {
    return [code] { return json_response(code, Record{{"message", "refused"}, {"code", "XX000"}}); };
  };
  const auto body = [](std::string text) {
    return [text] {
      Response r;
      r.status = 200;
      r.body = text;
      r.headers.emplace_back("Content-Type", "application/json");
      return r;
    };
  };
  const Case cases[] = {
      {"staged rows 500", "/rest/v1/wtn_import_staging", status(500), "could not be read"},
      {"staged rows 403", "/rest/v1/wtn_import_staging", status(403), "could not be read"},
      {"dockets 500", "/rest/v1/tw_dockets", status(500), "could not be read"},
      {"dockets 403", "/rest/v1/tw_dockets", status(403), "could not be read"},
      {"dockets 401", "/rest/v1/tw_dockets", status(401), "could not be read"},
      {"staged rows not a list", "/rest/v1/wtn_import_staging", body("{\"rows\": []}"), "could not be read"},
      {"dockets cut mid-body", "/rest/v1/tw_dockets", body("[{\"weighbridge_ref\": \"A"),
       "could not be read"},
      {"staged rows unreachable", "/rest/v1/wtn_import_staging", [] { return fake::network_failure(); },
       "backend unreachable"},
      {"dockets unreachable", "/rest/v1/tw_dockets", [] { return fake::network_failure(); },
       "backend unreachable"},
      {"dockets 503", "/rest/v1/tw_dockets", status(503), "backend unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<fake::FakeClock>();
    auto backend = std::make_shared<FakeBackend>(clock);
    auto client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                             tarnwick::ClientOptions{}, clock);
    client->sign_in_with_password(backend->email, backend->password);
    fake::FakeTables tables;
    tables.seed("C2");
    bool failing = true;
    tables.on_read = [&](const std::string& path) -> std::optional<Response> {
      if (failing && path == c.path) return c.answer();
      return std::nullopt;
    };
    backend->rest = [&](const Request& r) { return tables.handle(r); };
    TempDir dir;
    write_file(dir.path() / "a.csv", rows_of(numbered("C", 3)));
    std::vector<std::string> entries, errors;
    auto pass = [&] {
      tarnwick::FolderWatchOptions opt;
      opt.client = client;
      opt.settle_time = std::chrono::milliseconds(0);
      Record config{{"watch_folder", dir.path().string()},
                    {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}}}};
      tarnwick::FolderWatchEngine engine(
          config,
          [&](const Record& e) {
            entries.push_back(e["tx_id"].get<std::string>() + " " + e["status"].get<std::string>());
          },
          [&](const std::string& m) { errors.push_back(m); }, {}, opt);
      engine.run_once();
    };
    pass();
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("a.csv: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("the file stays in the watch folder and will be retried next poll"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(tables.insert_requests(), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.csv"});

    failing = false;
    errors.clear();
    pass();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(entries, (std::vector<std::string>{"C1 Staged", "C2 Duplicate", "C3 Staged"}));
    EXPECT_EQ(names_in(dir.path() / "processed").size(), 1u);
  }
}

// A backend without stage_rows (these fakes, a project without its migration)
// answers its call with 404: the engine asks once, then reads the used tickets
// and inserts for every file; one that has it gets one request a group, and
// when its check cannot read the used tickets the file waits, as for a read.
TEST(StagingOutcomes, TheStagingFunctionIsAskedOnceAndItsCheckFailingLeavesTheFile) {
  struct Case {
    const char* name;
    bool check_fails;
    int function_calls;
    const char* error;  // part of the one error, or null for none
  };
  const Case cases[] = {
      {"no function", false, 1, nullptr},
      {"its check cannot read the tickets", true, 1, "a.csv: the tickets already used could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<fake::FakeClock>();
    auto backend = std::make_shared<FakeBackend>(clock);
    auto client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                             tarnwick::ClientOptions{}, clock);
    client->sign_in_with_password(backend->email, backend->password);
    fake::FakeTables tables;
    int function_calls = 0;
    backend->rest = [&](const Request& r) {
      if (r.url.find("/rest/v1/rpc/stage_rows") != std::string::npos) {
        ++function_calls;
        if (c.check_fails)
          return json_response(
              400,
              Record{{"code", "TW001"}, {"message", "the tickets already used could not be read: refused"}});
      }
      return tables.handle(r);
    };
    TempDir dir;
    write_file(dir.path() / "a.csv", rows_of(numbered("C", 3)));
    write_file(dir.path() / "b.csv", rows_of(numbered("D", 2)));
    std::vector<std::string> entries, errors;
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    opt.settle_time = std::chrono::milliseconds(0);
    Record config{{"watch_folder", dir.path().string()},
                  {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}}}};
    tarnwick::FolderWatchEngine engine(
        config,
        [&](const Record& e) {
          entries.push_back(e["tx_id"].get<std::string>() + " " + e["status"].get<std::string>());
        },
        [&](const std::string& m) { errors.push_back(m); }, {}, opt);
    engine.run_once();
    if (!c.error) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(function_calls, c.function_calls);
      EXPECT_EQ(entries,
                (std::vector<std::string>{"C1 Staged", "C2 Staged", "C3 Staged", "D1 Staged", "D2 Staged"}));
      EXPECT_EQ(tables.insert_requests(), 2);
      EXPECT_TRUE(names_in(dir.path()).empty());
    } else {
      // Each file waits: its check was asked for and could not be made.
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find("nothing was staged; the file stays in the watch folder"), std::string::npos)
          << errors[0];
      EXPECT_TRUE(entries.empty());
      EXPECT_EQ(tables.insert_requests(), 0);
      EXPECT_EQ(function_calls, 2);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.csv", "b.csv"}));
    }
  }
}

// A file goes in one request up to the row cap, and a request never takes
// more than the byte cap: wide rows start a new request instead.
TEST(StagingOutcomes, RowsGoInOneRequestUpToTheRowAndByteCaps) {
  struct Case {
    const char* name;
    int rows;
    std::size_t comment_bytes;
    int requests;
  };
  const Case cases[] = {
      {"500 narrow rows", 500, 0, 1},
      {"1001 narrow rows", 1001, 0, 2},
      // Each row carries its comment twice (raw and mapped): about 300 kB a row.
      {"five rows of 300 kB", 5, 150 * 1000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const std::string wide(c.comment_bytes, 'x');
    for (int i = 0; i < c.rows; ++i) text += "Co,W" + std::to_string(i) + ",10," + wide + "\n";
    auto clock = std::make_shared<fake::FakeClock>();
    auto backend = std::make_shared<FakeBackend>(clock);
    auto client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                             tarnwick::ClientOptions{}, clock);
    client->sign_in_with_password(backend->email, backend->password);
    fake::FakeTables tables;
    std::size_t largest = 0;
    tables.on_insert = [&](const Record& rows) -> std::optional<Response> {
      largest = std::max(largest, rows.dump().size());
      return std::nullopt;
    };
    backend->rest = [&](const Request& r) { return tables.handle(r); };
    TempDir dir;
    write_file(dir.path() / "a.csv", text);
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    opt.settle_time = std::chrono::milliseconds(0);
    Record config{
        {"watch_folder", dir.path().string()},
        {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}, {"comments", 3}}}};
    std::vector<std::string> errors;
    tarnwick::FolderWatchEngine engine(
        config, {}, [&](const std::string& m) { errors.push_back(m); }, {}, opt);
    engine.run_once();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(tables.staged().size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(tables.insert_requests(), c.requests);
    EXPECT_LE(largest, std::size_t{1000 * 1000});
  }
}

}  // namespace
