// stage_rows in the database: which rows it finds already used (staged rows of
// any status, dockets, earlier rows of the same call, trimmed as the client
// trims), what it inserts, whose tickets count (the account's, never another
// account's), who may call it, and its limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounts_test_base.h"

namespace tarnwick::sqltest {
namespace {

using Json = nlohmann::json;

// One row as the folder watch sends it.
Json row(const std::string& user, const std::string& admin, const std::string& ticket, int row_number,
         const std::string& batch = "export") {
  return Json{{"user_id", user},
              {"primary_admin_id", admin},
              {"batch_id", "00000000-0000-4000-8000-000000000001"},
              {"batch_name", batch},
              {"source_filename", batch + ".csv"},
              {"row_number", row_number},
              {"raw_data", Json{{"0", ticket}}},
              {"mapped_data", Json{{"ticket_id", ticket}, {"company_name", "Co"}}},
              {"validation_status", "valid"},
              {"validation_errors", Json::array()},
              {"status", "staged"}};
}

// stage_rows with named arguments, or stage_rows_body with the request body
// as its one argument: the same function behind both.
enum class Entry { Named, Body };

class StageRows : public AccountsTest, public ::testing::WithParamInterface<Entry> {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    if (IsSkipped()) return;
    t = "S" + random_suffix().substr(0, 8) + "-";
  }
  // The statement and its parameters for these arguments (`common` null: left out).
  std::pair<std::string, Params> statement(const Json& rows, const Json& common = nullptr) const {
    if (GetParam() == Entry::Body) {
      Json body{{"p_rows", rows}};
      if (!common.is_null()) body["p_common"] = common;
      return {"select public.stage_rows_body($1::jsonb)::text", {body.dump()}};
    }
    if (common.is_null()) return {"select public.stage_rows($1::jsonb)::text", {rows.dump()}};
    return {"select public.stage_rows($1::jsonb, $2::jsonb)::text", {rows.dump(), common.dump()}};
  }
  Result call(const std::string& caller, const Json& rows, const Json& common = nullptr) {
    auto [sql, params] = statement(rows, common);
    return db.as_user(caller, sql, params);
  }
  Result call_as_anon(const Json& rows) {
    auto [sql, params] = statement(rows);
    return db.as_anon(sql, params);
  }
  // Tickets of `account`'s staged rows written by stage_rows (batch "export").
  std::vector<std::string> staged_by_call(const std::string& account) {
    const Result r = db.exec(
        "select mapped_data ->> 'ticket_id' from public.wtn_import_staging "
        "where primary_admin_id = $1::uuid and batch_name like 'export%' order by created_at, row_number",
        {account});
    std::vector<std::string> out;
    for (const auto& x : r.rows) out.push_back(x[0].value_or("(null)"));
    return out;
  }
  void seed_staged(const std::string& account, const std::string& ticket, const char* status = "staged") {
    db.exec(
        "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data, batch_name) "
        "values ($1::uuid, $1::uuid, $3, jsonb_build_object('ticket_id', $2::text), 'seed')",
        {account, ticket, std::string(status)});
  }
  void seed_docket(const std::string& account, const std::string& ref) {
    db.exec(
        "insert into public.tw_dockets (user_id, primary_admin_id, weighbridge_ref, company_name) "
        "values ($1::uuid, $1::uuid, $2, 'Co')",
        {account, ref});
  }
  std::string t;
};

TEST_P(StageRows, SkipsEveryTicketTheAccountUsedAndStagesTheRestInOrder) {
  seed_staged(owner, t + "staged");
  seed_staged(owner, t + "imported", "imported");
  seed_staged(owner, t + "processed", "processed");
  seed_staged(owner, "\u00a0" + t + "padded ");  // written untrimmed by another client
  seed_docket(owner, t + "docket");
  seed_docket(owner, " " + t + "docket-padded\u3000");
  seed_staged(other, t + "others");  // another account's: neither seen nor blocking
  seed_docket(other, t + "others-docket");

  struct Case {
    std::string ticket;
    bool duplicate;
  };
  const Case cases[] = {
      {t + "new1", false},
      {t + "staged", true},
      {t + "imported", true},
      {t + "processed", true},
      {t + "padded", true},
      {t + "docket", true},
      {t + "docket-padded", true},
      {t + "others", false},
      {t + "others-docket", false},
      {t + "new1", true},    // an earlier row of this call
      {t + "NEW1", false},   // exact comparison
      {"", false},           // no ticket: export-12
      {"", false},           // export-13
      {t + "others", true},  // staged above in this call
      {"  " + t + "new2", false},
  };
  Json rows = Json::array();
  std::vector<int> want_dup;
  std::vector<std::string> want_staged;
  int n = 0;
  for (const auto& c : cases) {
    rows.push_back(row(owner, owner, c.ticket, n + 1));
    if (c.duplicate)
      want_dup.push_back(n);
    else
      want_staged.push_back(c.ticket);
    ++n;
  }
  const Result r = call(owner, rows);
  ASSERT_TRUE(r.ok) << r.message;
  const Json answer = Json::parse(r.scalar());
  EXPECT_EQ(answer["staged"], want_staged.size());
  EXPECT_EQ(answer["duplicates"].get<std::vector<int>>(), want_dup);
  EXPECT_EQ(staged_by_call(owner), want_staged);

  // The same rows again: every ticketed one is now used; the rows without a
  // ticket are "export-12" and "export-13" again, which no stored ticket is.
  const Result again = call(owner, rows);
  ASSERT_TRUE(again.ok) << again.message;
  const Json second = Json::parse(again.scalar());
  EXPECT_EQ(second["staged"], 2);
}

TEST_P(StageRows, ARowWithoutATicketIsUsedWhenItsBatchAndRowNumberAreAStoredTicket) {
  seed_staged(owner, "export-2");
  const Json rows = Json::array({row(owner, owner, "", 1), row(owner, owner, "", 2)});
  const Result r = call(owner, rows);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(Json::parse(r.scalar())["duplicates"], Json::array({1}));
}

TEST_P(StageRows, ASeatSeesTheAccountsTicketsAndAnotherAccountStagesItsOwn) {
  seed_staged(owner, t + "A");
  seed_docket(owner, t + "B");
  struct Case {
    const char* name;
    std::string caller, admin;
    std::vector<int> duplicates;
  };
  const Case cases[] = {
      {"seat for the owner", seat, owner, {0, 1}},
      {"another account with the same tickets", other, other, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json rows = Json::array({row(c.caller, c.admin, t + "A", 1), row(c.caller, c.admin, t + "B", 2),
                                   row(c.caller, c.admin, t + "C", 3)});
    const Result r = call(c.caller, rows);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(Json::parse(r.scalar())["duplicates"].get<std::vector<int>>(), c.duplicates);
  }
  EXPECT_EQ(staged_by_call(other), (std::vector<std::string>{t + "A", t + "B", t + "C"}));
}

// What a row does not carry comes from p_common, and the ids, when neither
// carries them, are the caller's: a seat's rows go to its owner's account.
TEST_P(StageRows, ColumnsARowLacksComeFromTheCommonPartAndTheIdsFromTheCaller) {
  seed_staged(owner, t + "A");
  struct Case {
    const char* name;
    std::string caller;
  };
  const Case cases[] = {{"owner", owner}, {"seat", seat}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fresh = t + "B-" + c.name;
    Json rows = Json::array();
    for (const std::string& ticket : {t + "A", fresh}) {
      Json r = row(c.caller, owner, ticket, ++n, "export-common");
      for (const char* k :
           {"user_id", "primary_admin_id", "batch_id", "batch_name", "source_filename", "status"})
        r.erase(k);
      rows.push_back(std::move(r));
    }
    const Json common{{"batch_id", "00000000-0000-4000-8000-000000000002"},
                      {"batch_name", "export-common"},
                      {"source_filename", "export-common.csv"},
                      {"status", "staged"}};
    const Result r = call(c.caller, rows, common);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(Json::parse(r.scalar())["duplicates"], Json::array({0}));
    const Result stored = db.exec(
        "select user_id::text || ' ' || primary_admin_id::text || ' ' || batch_id::text || ' ' || "
        "source_filename "
        "|| ' ' || status from public.wtn_import_staging where mapped_data ->> 'ticket_id' = $1",
        {fresh});
    EXPECT_EQ(stored.scalar(),
              c.caller + " " + owner + " 00000000-0000-4000-8000-000000000002 export-common.csv staged");
  }
}

TEST_P(StageRows, RefusalsStageNothing) {
  struct Case {
    const char* name;
    bool anon;
    Json rows;
    const char* sqlstate;
  };
  Json bad_number = row(owner, owner, t + "Y", 2);
  bad_number["row_number"] = "two";
  Json too_many = Json::array();
  for (int i = 0; i < 1001; ++i) too_many.push_back(row(owner, owner, t + "M" + std::to_string(i), i + 1));
  const Case cases[] = {
      {"anon", true, Json::array({row(owner, owner, t + "X", 1)}), "42501"},
      {"more than 1000 rows", false, too_many, "22023"},
      {"not an array", false, row(owner, owner, t + "X", 1), "22023"},
      {"a row that is not an object", false, Json::array({row(owner, owner, t + "X", 1), 5}), "22023"},
      {"a row for another account", false,
       Json::array({row(owner, owner, t + "X", 1), row(owner, other, t + "Y", 2)}), "42501"},
      {"a value that does not fit its column", false,
       Json::array({row(owner, owner, t + "X", 1), bad_number}), "22P02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = c.anon ? call_as_anon(c.rows) : call(owner, c.rows);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.sqlstate, c.sqlstate) << r.message;
  }
  EXPECT_TRUE(staged_by_call(owner).empty());
  EXPECT_TRUE(staged_by_call(other).empty());

  // 1000 rows is the limit, not over it; no rows is an empty answer.
  too_many.erase(too_many.end() - 1);
  const Result full = call(owner, too_many);
  ASSERT_TRUE(full.ok) << full.message;
  EXPECT_EQ(Json::parse(full.scalar())["staged"], 1000);
  const Result none = call(owner, Json::array());
  ASSERT_TRUE(none.ok) << none.message;
  EXPECT_EQ(Json::parse(none.scalar()), (Json{{"staged", 0}, {"duplicates", Json::array()}}));
}

// A ticket the check cannot see but the unique index holds (a row of the
// account without primary_admin_id, written by another client) refuses the
// call as the unique violation the caller retries row by row.
TEST_P(StageRows, ATicketOnlyTheUniqueIndexKnowsRefusesTheCallAsAUniqueViolation) {
  db.exec(
      "insert into public.wtn_import_staging (user_id, status, mapped_data) "
      "values ($1::uuid, 'staged', jsonb_build_object('ticket_id', $2::text))",
      {owner, t + "Z"});
  const Result r = call(owner, Json::array({row(owner, owner, t + "A", 1), row(owner, owner, t + "Z", 2)}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.sqlstate, "23505") << r.message;
  EXPECT_TRUE(staged_by_call(owner).empty());
}

// Many repeats in one call: each repeat of an earlier row is left out, and
// only those, in order.
TEST_P(StageRows, EveryRepeatInAFullCallIsLeftOutAndTheRestStagedInOrder) {
  Json rows = Json::array();
  std::vector<int> want_dup;
  std::vector<std::string> want_staged;
  for (int i = 0; i < 1000; ++i) {
    const std::string ticket = t + "R" + std::to_string(i % 2 == 0 ? i : i - 1);
    rows.push_back(row(owner, owner, ticket, i + 1));
    if (i % 2 == 1)
      want_dup.push_back(i);
    else
      want_staged.push_back(ticket);
  }
  const Result r = call(owner, rows);
  ASSERT_TRUE(r.ok) << r.message;
  const Json answer = Json::parse(r.scalar());
  EXPECT_EQ(answer["staged"], 500);
  EXPECT_EQ(answer["duplicates"].get<std::vector<int>>(), want_dup);
  EXPECT_EQ(staged_by_call(owner), want_staged);
}

INSTANTIATE_TEST_SUITE_P(Entries, StageRows, ::testing::Values(Entry::Named, Entry::Body),
                         [](const ::testing::TestParamInfo<Entry>& i) {
                           return std::string(i.param == Entry::Body ? "Body" : "Named");
                         });

// The body must be the arguments stage_rows takes and nothing else; only a
// signed-in user may call it; both run with the caller's rights.
TEST_F(AccountsTest, StageRowsBodyRefusesAnythingButItsArgumentsAndRunsAsTheCaller) {
  const Json one = Json::array({Json{{"mapped_data", Json{{"ticket_id", "B-" + random_suffix()}}}}});
  struct Case {
    const char* name;
    std::string body;
    const char* sqlstate;
  };
  const Case cases[] = {
      {"an array", one.dump(), "22023"},
      {"no p_rows", Json{{"p_common", Json::object()}}.dump(), "22023"},
      {"an argument stage_rows does not have", Json{{"p_rows", one}, {"p_other", 1}}.dump(), "22023"},
      {"p_rows not an array", Json{{"p_rows", Json::object()}}.dump(), "22023"},
      {"null", "null", "22023"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = db.as_user(owner, "select public.stage_rows_body($1::jsonb)::text", {c.body});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.sqlstate, c.sqlstate) << r.message;
  }
  const Result anon =
      db.as_anon("select public.stage_rows_body($1::jsonb)::text", {Json{{"p_rows", one}}.dump()});
  EXPECT_FALSE(anon.ok);
  EXPECT_EQ(anon.sqlstate, "42501") << anon.message;
  const Result definer = db.exec(
      "select count(*) from pg_proc where pronamespace = 'public'::regnamespace "
      "and proname in ('stage_rows', 'stage_rows_body') and not prosecdef");
  EXPECT_EQ(definer.scalar(), "2");
  const Result none = db.exec(
      "select count(*) from pg_proc where pronamespace = 'public'::regnamespace "
      "and proname = 'stage_rows_body' and has_function_privilege('anon', oid, 'EXECUTE')");
  EXPECT_EQ(none.scalar(), "0");
}

}  // namespace
}  // namespace tarnwick::sqltest
