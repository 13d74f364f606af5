// process_staged_batch in the database: each row's number, record and mark in
// one savepoint, one record per staged row, reruns answered as done, two callers
// of one account at once, and other accounts' rows refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts_test_base.h"

namespace tarnwick::sqltest {
namespace {

using Json = nlohmann::json;

// The kind is kept only on the test side: stage() does not write it to the staging row, and call()
// sends it beside the id.
struct Row {
  std::string id;
  std::string kind;  // wtn | docket
};

class ProcessBatch : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before the rest runs.
    if (IsSkipped()) return;
    // Tests that expect note numbers to start at -000001 need a prefix with no numbers under it
    // yet.
    prefix = fresh_upper("P", 8);
  }

  // Staged rows of `account`: every third one a docket, the others notes.
  std::vector<Row> stage(const std::string& account, int n) {
    std::vector<Row> rows;
    // Counting starts at 1, so with n = 5 the third row is a docket and the other four are notes.
    // The numbers the tests expect follow from this pattern.
    for (int i = 1; i <= n; ++i)
      rows.push_back({db.exec("insert into public.wtn_import_staging (user_id, primary_admin_id, row_number, "
                              "mapped_data) values ($1, $1, $2, '{}') returning id",
                              {account, std::to_string(i)})
                          .scalar(),
                      i % 3 == 0 ? "docket" : "wtn"});
    return rows;
  }

  // The call as `caller`, the records written for `account` (user `writer`).
  Result call(const std::string& caller, const std::vector<Row>& rows, const std::string& writer,
              const std::string& account) {
    // The array literals are joined without quoting, which works because uuids and the two kinds
    // contain no comma, brace or quote. Two notes give {id1,id2} and {wtn,wtn}; no rows give {},
    // whose null aggregate the statement turns into [].
    std::string ids = "{", kinds = "{";
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ids += (k ? "," : "") + rows[k].id;
      kinds += (k ? "," : "") + rows[k].kind;
    }
    ids += "}";
    kinds += "}";
    // Ordinality numbers the elements from 1 and the aggregate is ordered by it, so entries reach
    // the function in the order of rows and answers can be compared by index. The cast to uuid[]
    // makes one malformed id fail the whole statement before the function runs, so a test of such
    // an id needs a statement of its own.
    return db.as_user(
        caller,
        "select public.process_staged_batch(coalesce((select jsonb_agg(jsonb_build_object("
        "'staging_id', u.id, 'kind', u.kind, 'prefix', $1::text, 'processed_at', now(), "
        "'record', jsonb_build_object('user_id', $2::uuid, 'created_by', $2::uuid, 'primary_admin_id', "
        "$3::uuid, 'status', 'complete', 'weighbridge_ref', 'W-' || u.k)) order by u.k) "
        "from unnest($4::uuid[], $5::text[]) with ordinality as u(id, kind, k)), '[]'))::text",
        {prefix, writer, account, ids, kinds});
  }
  static Json answer_of(const Result& r) {
    // ASSERT macros need a void function, so a failed call is recorded here and becomes an empty
    // array, which a caller's check of the size then catches.
    EXPECT_TRUE(r.ok) << r.message;
    return r.ok ? Json::parse(r.scalar()) : Json::array();
  }

  // Records made from `staged_id` in both tables.
  int records_of(const std::string& staged_id) {
    // Both tables are added up, so a staged row made into a note and also into a docket would show
    // as 2.
    return std::stoi(db.exec("select (select count(*) from public.wtn_notes where staging_id = $1) + "
                             "(select count(*) from public.tw_dockets where staging_id = $1)",
                             {staged_id})
                         .scalar());
  }
  std::string status_of(const std::string& staged_id) {
    return db.exec("select status from public.wtn_import_staging where id = $1", {staged_id}).scalar();
  }

  // Used in note numbers only; dockets are numbered 1, 2, 3 without it.
  std::string prefix;
};

// The seat calls and is the writer while the records go to the owner's account, so the checks can
// tell the caller from the account. The expected dwt_status and note_type are not in the record
// that call() sends; the database fills them in.
TEST_F(ProcessBatch, WritesEachRowWithItsNumberAndMarksIt) {
  const auto rows = stage(owner, 4);
  const Json a = answer_of(call(seat, rows, seat, owner));
  ASSERT_EQ(a.size(), 4u);
  // Notes and dockets count separately: the docket in third place takes docket number 1 and uses
  // up no note number, so the fourth row gets -000003.
  const std::vector<std::string> numbers = {prefix + "-000001", prefix + "-000002", "1", prefix + "-000003"};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a[k]["outcome"], "written") << a[k].dump();
    EXPECT_EQ(a[k]["staging_id"], rows[k].id);
    EXPECT_EQ(a[k]["kind"], rows[k].kind);
    EXPECT_EQ(a[k]["number"], numbers[k]);
    EXPECT_EQ(records_of(rows[k].id), 1);
    const auto marked = db.exec(
        "select status, wtn_id::text, wtn_note_number, processed_by::text from public.wtn_import_staging "
        "where id = $1",
        {rows[k].id});
    EXPECT_EQ(marked.rows[0][0].value_or(""), "imported");
    // wtn_id is set for notes only, while wtn_note_number holds the number of either kind, so for
    // the docket it reads 1.
    EXPECT_EQ(marked.rows[0][1].has_value(), rows[k].kind == "wtn");
    EXPECT_EQ(marked.rows[0][2].value_or(""), numbers[k]);
    EXPECT_EQ(marked.rows[0][3].value_or(""), seat);
  }
  // The records carry what the caller sent and belong to the account.
  EXPECT_EQ(db.exec("select count(*) from public.wtn_notes where primary_admin_id = $1 and user_id = $2 "
                    "and status = 'complete' and dwt_status = 'pending' and note_type = 'single'",
                    {owner, seat})
                .scalar(),
            "3");
  // W-3 comes from the docket's place in the call, counted from 1; the 1 after it is the account's
  // first docket number.
  EXPECT_EQ(
      db.exec("select weighbridge_ref || ' ' || docket_number from public.tw_dockets where staging_id = $1",
              {rows[2].id})
          .scalar(),
      "W-3 1");
}

TEST_F(ProcessBatch, ARefusedRowFailsAloneAndLeavesNoGapInTheNumbers) {
  struct Case {
    const char* name;
    std::string sql;  // makes row 2 refused
    // Expected in the entry's own answer; the statement as a whole still succeeds.
    const char* sqlstate;
  };
  const std::vector<Case> cases = {
      {"removed", "delete from public.wtn_import_staging where id = $1", "P0002"},
      {"not a uuid", "", "22P02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects numbers from -000001, so the second needs a new prefix and cannot go on
    // under the first one's.
    SetUp();
    auto rows = stage(owner, 4);
    rows[2].kind = "wtn";
    // An empty sql selects the other way to spoil row 2: its id is replaced by text that is no
    // uuid.
    if (!c.sql.empty())
      db.exec(c.sql, {rows[1].id});
    else
      rows[1].id = "not-a-uuid";
    // The ids are bound as text, so the malformed one reaches the function and fails as a single
    // entry. The fourth record names the other account although the caller is the owner.
    const Result r =
        db.as_user(owner,
                   "select public.process_staged_batch(jsonb_build_array("
                   "jsonb_build_object('staging_id', $1::text, 'kind', 'wtn', 'prefix', $5::text, 'record', "
                   "jsonb_build_object('user_id', $6::uuid, 'primary_admin_id', $6::uuid)), "
                   "jsonb_build_object('staging_id', $2::text, 'kind', 'wtn', 'prefix', $5::text, 'record', "
                   "jsonb_build_object('user_id', $6::uuid, 'primary_admin_id', $6::uuid)), "
                   "jsonb_build_object('staging_id', $3::text, 'kind', 'wtn', 'prefix', $5::text, 'record', "
                   "jsonb_build_object('user_id', $6::uuid, 'primary_admin_id', $6::uuid)), "
                   "jsonb_build_object('staging_id', $4::text, 'kind', 'wtn', 'prefix', $5::text, 'record', "
                   "jsonb_build_object('user_id', $6::uuid, 'primary_admin_id', $7::uuid))))::text",
                   {rows[0].id, rows[1].id, rows[2].id, rows[3].id, prefix, owner, other});
    const Json a = answer_of(r);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0]["outcome"], "written");
    EXPECT_EQ(a[1]["outcome"], "failed");
    EXPECT_EQ(a[1]["code"], c.sqlstate) << a[1].dump();
    EXPECT_EQ(a[2]["outcome"], "written");
    // A record for another account: refused by the policies, inside the function too.
    EXPECT_EQ(a[3]["outcome"], "failed");
    EXPECT_EQ(a[3]["code"], "42501") << a[3].dump();
    EXPECT_EQ(status_of(rows[3].id), "staged");
    EXPECT_EQ(records_of(rows[3].id), 0);
    // The refused rows' numbers were rolled back with them.
    EXPECT_EQ(a[0]["number"], prefix + "-000001");
    EXPECT_EQ(a[2]["number"], prefix + "-000002");
    // No later entry would show a gap left by the fourth one, so the next number is asked for
    // directly: had that entry kept its number, this would be -000004.
    EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, prefix}).scalar(),
              prefix + "-000003");
  }
}

TEST_F(ProcessBatch, ARerunFindsTheRowsDoneAndWritesNothing) {
  const auto rows = stage(owner, 5);
  const Json first = answer_of(call(owner, rows, owner, owner));
  // The same rows again, with one new row among them.
  const auto extra = stage(owner, 1);
  std::vector<Row> again;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The new row goes in at index 2, so finished rows stand on both sides of it in the second
    // call.
    if (k == 2) again.push_back(extra.front());
    again.push_back(rows[k]);
  }
  const Json second = answer_of(call(owner, again, owner, owner));
  ASSERT_EQ(second.size(), 6u);
  // old indexes the first answer and is not advanced at the new row, so after it old runs one
  // behind k: at k = 3 it is 2.
  for (std::size_t k = 0, old = 0; k < again.size(); ++k) {
    SCOPED_TRACE(k);
    if (k == 2) {
      EXPECT_EQ(second[k]["outcome"], "written");
      continue;
    }
    EXPECT_EQ(second[k]["outcome"], "done") << second[k].dump();
    EXPECT_EQ(second[k]["kind"], first[old]["kind"]);
    EXPECT_EQ(second[k]["number"], first[old]["number"]);
    ++old;
  }
  for (const auto& r : again) EXPECT_EQ(records_of(r.id), 1);
}

TEST_F(ProcessBatch, AnotherAccountsRowsAreRefusedAndStayQueued) {
  const auto rows = stage(owner, 3);
  // As the other account, for its own account and for the owner's.
  for (const std::string& account : {other, owner}) {
    SCOPED_TRACE(account == other ? "own account" : "victim's account");
    // Only primary_admin_id changes between the two passes; caller and user_id are the other
    // account in both.
    const Json a = answer_of(call(other, rows, other, account));
    ASSERT_EQ(a.size(), 3u);
    for (const auto& e : a) {
      EXPECT_EQ(e["outcome"], "failed");
      EXPECT_EQ(e["code"], "P0002");  // the same answer as for a row that does not exist
    }
  }
  for (const auto& r : rows) {
    EXPECT_EQ(status_of(r.id), "staged");
    EXPECT_EQ(records_of(r.id), 0);
  }
  // Nor can a record of its own claim the owner's staged row.
  const Result squat = db.as_user(other,
                                  "insert into public.wtn_notes (user_id, primary_admin_id, staging_id) "
                                  "values ($1, $1, $2)",
                                  {other, rows[0].id});
  // The staged row exists, so a foreign key on staging_id alone would accept this insert; the
  // error shows that the account is part of the check.
  EXPECT_EQ(squat.sqlstate, "23503") << squat.message;
  // The empty array names no row, so the refusal is for calling the function at all, not for an
  // entry.
  EXPECT_EQ(db.as_anon("select public.process_staged_batch('[]')").sqlstate, "42501");
  // The owner's own call still writes them.
  const Json mine = answer_of(call(owner, rows, owner, owner));
  for (const auto& e : mine) EXPECT_EQ(e["outcome"], "written") << e.dump();
}

TEST_F(ProcessBatch, TheDatabaseRefusesASecondRecordForAStagedRow) {
  const auto rows = stage(owner, 1);
  // The same staged row serves both tables, and the docket insert succeeds although a note already
  // holds the id: uniqueness is kept per table, not across the two.
  for (const char* table : {"wtn_notes", "tw_dockets"}) {
    SCOPED_TRACE(table);
    const std::string sql = std::string("insert into public.") + table +
                            " (user_id, primary_admin_id, staging_id) values ($1, $1, $2)";
    EXPECT_TRUE(db.as_user(owner, sql, {owner, rows[0].id}).ok);
    EXPECT_EQ(db.as_user(owner, sql, {owner, rows[0].id}).sqlstate, "23505");
  }
}

TEST_F(ProcessBatch, TwoCallersOfOneAccountAtOnceMakeOneRecordPerRow) {
  const auto rows = stage(owner, 30);
  auto reversed = rows;
  // The second caller sends the rows backwards, so the calls meet the same rows in opposite order,
  // where locks taken row by row could deadlock.
  std::reverse(reversed.begin(), reversed.end());
  // Sized before the threads start: each thread writes only its own slot, and the slots are read
  // after the joins, so no lock is needed.
  std::vector<Json> answers(2);
  std::vector<std::string> errors(2);
  // ready waits until both threads have connected and go then releases them together, so that
  // connection time does not pull the two calls apart.
  std::latch ready(2), go(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // One connection runs one statement at a time, so each thread opens its own instead of going
      // through call(), which uses the fixture's.
      Db conn;
      ready.count_down();
      go.wait();
      const std::string caller = i == 0 ? owner : seat;
      std::string ids = "{", kinds = "{";
      const auto& mine = i == 0 ? rows : reversed;
      for (std::size_t k = 0; k < mine.size(); ++k) {
        ids += (k ? "," : "") + mine[k].id;
        kinds += (k ? "," : "") + mine[k].kind;
      }
      const Result r =
          conn.as_user(caller,
                       "select public.process_staged_batch((select jsonb_agg(jsonb_build_object("
                       "'staging_id', u.id, 'kind', u.kind, 'prefix', $1::text, 'record', jsonb_build_object("
                       "'user_id', $2::uuid, 'primary_admin_id', $3::uuid)) order by u.k) "
                       "from unnest($4::uuid[], $5::text[]) with ordinality as u(id, kind, k)))::text",
                       {prefix, caller, owner, ids + "}", kinds + "}"});
      if (r.ok)
        answers[i] = Json::parse(r.scalar());
      else
        errors[i] = r.message;
    });
  ready.wait();
  go.count_down();
  for (auto& t : threads) t.join();
  ASSERT_EQ(errors, (std::vector<std::string>{"", ""}));
  std::map<std::string, int> written;
  std::set<std::string> numbers;
  for (const auto& a : answers) {
    ASSERT_EQ(a.size(), rows.size());
    for (const auto& e : a) {
      EXPECT_NE(e["outcome"], "failed") << e.dump();
      // A row the other caller finished first is answered as done, so only written answers are
      // counted. The kind goes in front of the number because the two series are separate.
      if (e["outcome"] == "written") {
        ++written[e["staging_id"].get<std::string>()];
        numbers.insert(e["kind"].get<std::string>() + " " + e["number"].get<std::string>());
      }
    }
  }
  // All 30 rows must appear here, which rules out a row that both callers report as done.
  EXPECT_EQ(written.size(), rows.size());
  for (const auto& [id, n] : written) EXPECT_EQ(n, 1) << id;
  for (const auto& r : rows) EXPECT_EQ(records_of(r.id), 1);
  // Numbers without a gap or a repeat: 20 notes and 10 dockets.
  std::set<std::string> expected;
  for (int k = 1; k <= 20; ++k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%06d", k);
    expected.insert("wtn " + prefix + buf);
  }
  for (int k = 1; k <= 10; ++k) expected.insert("docket " + std::to_string(k));
  // A repeated number would collapse in the set and leave fewer than 30 entries; a gap would put
  // in a number that is not expected.
  EXPECT_EQ(numbers, expected);
}

TEST_F(ProcessBatch, NoteNumbersCostTheSameOnALongHistory) {
  // 50,000 notes of the account under the prefix, as the number function left them.
  db.exec(
      "insert into public.wtn_notes (user_id, primary_admin_id, note_number) "
      "select $1, $1, tarnwick_private.note_number_text($2, g) from generate_series(1, 50000) g",
      {owner, prefix});
  // The notes above were inserted directly, so the counter is set by hand to the last number used.
  db.exec("insert into tarnwick_private.account_note_number_counters values ($1, $2, 50000)",
          {owner, prefix});
  // Fresh statistics let the planner choose its plan for the 50,000 new rows instead of an
  // outdated estimate.
  db.exec("analyze public.wtn_notes");
  // The number is found by an index probe at the candidate, not by reading the history.
  const Result plan = db.exec(
      "explain (analyze, buffers, format json) select exists (select 1 from public.wtn_notes w "
      "where tarnwick_private.note_account_id(w.primary_admin_id, w.user_id) = $1::uuid "
      "and (w.note_number collate \"C\") = ($2::text collate \"C\"))",
      {owner, prefix + "-050001"});
  const Json p = Json::parse(plan.scalar());
  const std::string text = p.dump();
  // PostgreSQL uses an index on an expression only if the query has the same expression and
  // collation, so the condition explained above must keep its form.
  EXPECT_NE(text.find("wtn_notes_account_note_number"), std::string::npos) << text;
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, prefix}).scalar(),
            prefix + "-050001");
  // A taken number ahead of the counter is stepped over.
  db.exec("insert into public.wtn_notes (user_id, primary_admin_id, note_number) values ($1, $1, $2)",
          {owner, prefix + "-050002"});
  // The counter stands at 50001 after the call before, and 50002 is taken, so the next free number
  // is 50003.
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, prefix}).scalar(),
            prefix + "-050003");
}

}  // namespace
}  // namespace tarnwick::sqltest
