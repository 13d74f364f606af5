// Row level security and privileges, checked in the database with the role and JWT
// claims that the API sets for each request. Every test makes its own accounts.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pg_session.h"

namespace tarnwick::sqltest {
namespace {

// Runs statements as the owner, a seat user, an unrelated user, a user without a profile or the
// anonymous role, and checks whether the database allows, hides or refuses them. A statement can
// be stopped in two ways, and the tests keep them apart: a row hidden by a policy makes it succeed
// with 0 rows, while a missing grant or a forbidden new row fails with 42501. Tables of cases
// drive the parameterised suites, so a table is covered by adding its row. Stored rows are checked
// as the superuser, whom the policies do not limit. Tests that end a membership do so midway and
// repeat the same statements afterwards.
constexpr const char* kRefused = "42501";  // insufficient_privilege: RLS or grants

class SqlTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so without a database the tests are reported
  // as skipped, not failed. The fixtures derived from this one inherit that, and must call this
  // SetUp if they add their own.
  void SetUp() override {
    if (!db.connected()) GTEST_SKIP() << "no database: " << db.error();
  }
  // GoogleTest builds a new fixture object for each test, so each test gets its own connection and
  // no role or open transaction carries over.
  Db db;
};

// One account table. In the statements $1 is the writer's id (user_id where the table
// has a primary_admin_id too) and $2 the account's admin id.
struct TableCase {
  const char* table;
  // Must use both $1 and $2, because all callers bind the same two parameters. Where the table has
  // no separate writer column, $1 only goes into a text value. The returned id is what the tests
  // read through scalar().
  const char* insert_sql;      // inserts one row, returns its id
  const char* change;          // an ordinary change, the SET clause of an update
  const char* account_column;  // the column naming the account
  bool writer_and_admin;       // has both user_id (writer) and primary_admin_id
  bool seat_writes;            // a seat user may write the account's rows
  // When false, as for tw_auto_dwt_log, an update or delete fails with 42501 instead of succeeding
  // on 0 rows.
  bool updatable;              // update and delete are granted at all
};

// Lets GoogleTest print the table's name instead of the struct's bytes when a case fails.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.table; }

// Other suites pick their cases from this list: writer_and_admin_tables() by the flag,
// pick_list_tables() by the name's prefix. A new row joins them on its own, but kAllTables below
// is separate and has to be extended by hand. The random note number keeps several notes of one
// account from breaking the unique rule on note numbers.
const TableCase kTables[] = {
    {"wtn_pick_list_customers_v2",
     "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
     "select $2, 'Customer of ' || $1::text returning id",
     "business_name = 'Changed'", "user_id", false, true, true},
    {"wtn_pick_list_vehicles",
     "insert into public.wtn_pick_list_vehicles (user_id, vehicle_reg) "
     "select $2, 'AB12 ' || left($1::text, 3) returning id",
     "vehicle_reg = 'ZZ99 ZZZ'", "user_id", false, true, true},
    {"wtn_pick_list_wastes",
     "insert into public.wtn_pick_list_wastes (user_id, waste_name) "
     "select $2, 'Waste of ' || $1::text returning id",
     "waste_name = 'Changed'", "user_id", false, true, true},
    {"wtn_import_templates",
     "insert into public.wtn_import_templates (user_id, primary_admin_id, name) "
     "values ($1, $2, 'Template') returning id",
     "name = 'Changed'", "primary_admin_id", true, true, true},
    {"wtn_import_staging",
     "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data) "
     "values ($1, $2, 'staged', jsonb_build_object('ticket_id', 'T-' || gen_random_uuid())) returning id",
     "status = 'imported'", "primary_admin_id", true, true, true},
    {"wtn_notes",
     "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, note_type, status) "
     "values ($1, $1, $2, 'N-' || gen_random_uuid(), 'single', 'complete') returning id",
     "dwt_status = 'pending_resubmission'", "primary_admin_id", true, true, true},
    {"tw_dockets",
     "insert into public.tw_dockets (docket_number, user_id, created_by, primary_admin_id, date_in) "
     "values ('1', $1, $1, $2, '2025-03-04T08:15:00') returning id",
     "dwt_status = 'pending_resubmission'", "primary_admin_id", true, true, true},
    {"dwt_credentials",
     "insert into public.dwt_credentials (user_id, api_code) "
     "select $2, 'code-' || $1::text returning id",
     "api_code = 'changed'", "user_id", false, false, true},
    {"tw_auto_dwt_log",
     "insert into public.tw_auto_dwt_log (admin_id, records_found, errors) "
     "select $2, 1, jsonb_build_array($1::text) returning id",
     "records_found = 99", "admin_id", false, true, false},
};

// Fixes both parameters as uuid. Where one appears only as $1::text, the server would otherwise
// take the parameter itself for text.
const std::vector<Oid> kTwoUuids = {kUuidOid, kUuidOid};

class AccountTable : public SqlTest, public ::testing::WithParamInterface<TableCase> {
 protected:
  // Reads the whole row as the superuser, so comparing the text before and after catches a change
  // in any column. A deleted row gives an empty string, which also differs from the earlier text.
  std::string row_json(const std::string& id) {
    return db
        .exec("select row_to_json(t)::text from public." + std::string(GetParam().table) + " t where id = $1",
              {id})
        .scalar();
  }
  // The actor is who is signed in; writer and admin are the ids put into the row, which may be
  // borrowed ones. Because the insert has a returning clause, Postgres also requires that the
  // actor may read the new row, not just write it.
  Result insert_as(const std::string& actor, const std::string& writer, const std::string& admin) {
    return db.as_user(actor, GetParam().insert_sql, {writer, admin}, kTwoUuids);
  }
  std::string table() const { return std::string("public.") + GetParam().table; }
};

// User a owns one row and user b tries to read, change, delete, forge and hand over rows. Both
// users are new, so exact counts hold whatever else the table contains.
TEST_P(AccountTable, AnotherAccountCanNeitherReadNorChangeNorDelete) {
  const TableCase& c = GetParam();
  const std::string a = create_user(db), b = create_user(db);

  const Result own = insert_as(a, a, a);
  ASSERT_TRUE(own.ok) << own.message;
  const std::string id = own.scalar();
  const std::string before = row_json(id);
  ASSERT_FALSE(before.empty());

  // The owner sees the row; the other account sees nothing of it, by id or in full.
  EXPECT_EQ(db.as_user(a, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "1");
  EXPECT_EQ(db.as_user(b, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "0");
  // The count without a condition can be 0 only because b has written nothing yet; it shows that
  // no other account's rows are visible to b either.
  EXPECT_EQ(db.as_user(b, "select count(*) from " + table()).scalar(), "0");

  const Result upd = db.as_user(b, "update " + table() + " set " + c.change + " where id = $1", {id});
  const Result del = db.as_user(b, "delete from " + table() + " where id = $1", {id});
  // With the privilege granted, the policy hides the row and the statement succeeds on 0 rows.
  // Without it, Postgres refuses the statement before looking at rows.
  if (c.updatable) {
    ASSERT_TRUE(upd.ok) << upd.message;
    EXPECT_EQ(upd.affected, 0);
    ASSERT_TRUE(del.ok) << del.message;
    EXPECT_EQ(del.affected, 0);
  } else {
    EXPECT_EQ(upd.sqlstate, kRefused);
    EXPECT_EQ(del.sqlstate, kRefused);
  }
  EXPECT_EQ(row_json(id), before) << "the other account changed the row";

  // Writing a row into the other account is refused, whichever id is borrowed.
  EXPECT_EQ(insert_as(b, a, a).sqlstate, kRefused);
  // Only tables with both columns can have one id borrowed and the other genuine. Elsewhere the
  // writer's id goes no further than a text value, so the mixed forms would say nothing new.
  if (c.writer_and_admin) {
    EXPECT_EQ(insert_as(b, b, a).sqlstate, kRefused) << "own user_id, foreign admin id";
    EXPECT_EQ(insert_as(b, a, b).sqlstate, kRefused) << "foreign user_id, own admin id";
  }
  // Counts as the superuser, so a row that a refused insert had left in account a would be found
  // even if the policies hid it from b.
  EXPECT_EQ(db.exec("select count(*) from " + table() + " where " + c.account_column + " = $1 and id <> $2",
                    {a, id})
                .scalar(),
            "0");

  // Nor can a row of one's own be moved over to the other account.
  if (c.updatable) {
    // This row is rightly b's, so the update can see it and it is the new version of the row that
    // is refused. That is why an error is expected here and not 0 affected rows.
    const Result mine = insert_as(b, b, b);
    ASSERT_TRUE(mine.ok) << mine.message;
    const std::string mine_id = mine.scalar();
    EXPECT_EQ(db.as_user(b, "update " + table() + " set " + c.account_column + " = $2 where id = $1",
                         {mine_id, a}, kTwoUuids)
                  .sqlstate,
              kRefused);
    // The writer column needs its own check: b must not be able to leave the row in its account
    // while naming a as its author.
    if (c.writer_and_admin) {
      EXPECT_EQ(
          db.as_user(b, "update " + table() + " set user_id = $2 where id = $1", {mine_id, a}, kTwoUuids)
              .sqlstate,
          kRefused);
    }
    EXPECT_EQ(db.as_user(a, "select count(*) from " + table() + " where id = $1", {mine_id}).scalar(), "0");
  }
}

// Follows the shared rows in both directions: the seat user reads, changes and deletes the owner's
// row, and the owner reads and changes the seat user's. A third user confirms that sharing ends at
// the account.
TEST_P(AccountTable, SeatUserWorksOnTheOwnersRows) {
  const TableCase& c = GetParam();
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  const std::string other = create_user(db);

  const Result own = insert_as(owner, owner, owner);
  ASSERT_TRUE(own.ok) << own.message;
  const std::string id = own.scalar();
  EXPECT_EQ(db.as_user(seat, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "1");

  const Result seat_row = insert_as(seat, seat, owner);
  // Of the tables here only dwt_credentials takes this branch. The seat user could read the row
  // just above, yet its insert is refused and its update reaches 0 rows, so reading and writing
  // are governed separately.
  if (!c.seat_writes) {
    EXPECT_EQ(seat_row.sqlstate, kRefused);
    const Result upd = db.as_user(seat, "update " + table() + " set " + c.change + " where id = $1", {id});
    ASSERT_TRUE(upd.ok) << upd.message;
    EXPECT_EQ(upd.affected, 0);
    return;
  }
  ASSERT_TRUE(seat_row.ok) << seat_row.message;
  const std::string seat_id = seat_row.scalar();
  // What the seat user writes belongs to the account: the owner sees it.
  EXPECT_EQ(db.as_user(owner, "select count(*) from " + table() + " where id = $1", {seat_id}).scalar(), "1");
  EXPECT_EQ(db.as_user(other, "select count(*) from " + table() + " where id = $1", {seat_id}).scalar(), "0");
  // The log table allows inserts and reads only, so the rest of the test does not apply to it.
  if (!c.updatable) return;

  const Result upd = db.as_user(seat, "update " + table() + " set " + c.change + " where id = $1", {id});
  ASSERT_TRUE(upd.ok) << upd.message;
  EXPECT_EQ(upd.affected, 1);
  // The owner changes a row the seat user wrote (a flagged note, an edited staged row).
  const Result upd2 =
      db.as_user(owner, "update " + table() + " set " + c.change + " where id = $1", {seat_id});
  ASSERT_TRUE(upd2.ok) << upd2.message;
  EXPECT_EQ(upd2.affected, 1);
  // The row stays in the owner's account in this update; only user_id would change. The refusal
  // shows that the writer must belong to the account too.
  if (c.writer_and_admin) {
    // ... but cannot hand it to a user outside the account.
    EXPECT_EQ(db.as_user(owner, "update " + table() + " set user_id = $2 where id = $1", {seat_id, other},
                         kTwoUuids)
                  .sqlstate,
              kRefused);
  }
  // Deletes the row the owner wrote, so a seat user's right to delete is not limited to its own
  // rows. It comes last because the update above needs the same row.
  const Result del = db.as_user(seat, "delete from " + table() + " where id = $1", {id});
  ASSERT_TRUE(del.ok) << del.message;
  EXPECT_EQ(del.affected, 1);
}

// The table's name becomes the test's suffix, which works because these names hold only letters,
// digits and underscores and appear once each.
INSTANTIATE_TEST_SUITE_P(Tables, AccountTable, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.table); });

// The tables whose rows name the writer and the account separately.
std::vector<TableCase> writer_and_admin_tables() {
  // Four tables qualify: import templates, import staging, notes and dockets. Their rows could tie
  // a former seat user to the account through user_id, which the tests below look for.
  std::vector<TableCase> out;
  for (const TableCase& c : kTables)
    if (c.writer_and_admin) out.push_back(c);
  return out;
}

// What a seat user may try on a row it wrote in the account. $1 = the row's id,
// $2 = the seat user's own id; {table} and {change} stand for the table and its
// ordinary change.
struct RowTry {
  const char* name;
  // Uses both $1 and $2, since one call binds the same pair to all tries. Where the seat's id has
  // no real use, $2::uuid is not null fills the place and is true for the value bound.
  const char* sql;
  // Selects the tries made while the seat user is still a member. The others are allowed to
  // members and would change or delete the row the test needs later.
  bool moves;  // tries to take the row out of the account
};

// The moves cover both ways out of the account, to the seat user's own id and to null. One also
// sets user_id, so that the row would look wholly the seat user's own.
const RowTry kRowTries[] = {
    {"change", "update {table} set {change} where id = $1 and $2::uuid is not null", false},
    {"move into own account", "update {table} set primary_admin_id = $2 where id = $1", true},
    {"move with own user id", "update {table} set primary_admin_id = $2, user_id = $2 where id = $1", true},
    {"move out of every account",
     "update {table} set primary_admin_id = null where id = $1 and $2::uuid is not null", true},
    {"delete", "delete from {table} where id = $1 and $2::uuid is not null", false},
};

// Works on its own copy of the text, because the templates are used again for each table. For
// wtn_notes the first try becomes update public.wtn_notes set dwt_status = 'pending_resubmission'
// where id = $1 and $2::uuid is not null.
std::string with_table(std::string sql, const TableCase& c) {
  const auto put = [&sql](std::string_view mark, const std::string& text) {
    // Replaces the first occurrence only, and leaves the text as it is when the mark is absent, as
    // {change} is in the delete and the moves. A template that named the table twice would keep
    // its second mark.
    if (const size_t at = sql.find(mark); at != std::string::npos) sql.replace(at, mark.size(), text);
  };
  put("{table}", std::string("public.") + c.table);
  put("{change}", c.change);
  return sql;
}

// Reuses the helpers of AccountTable as a suite of its own, so that it can run on only the tables
// with both a writer and an account column.
class RemovedSeat : public AccountTable {
 protected:
  // Membership is ended from outside, as it is granted: the superuser clears it.
  void remove_from_account(const std::string& seat) {
    // Goes through exec because a signed-in user may not change primary_admin_id; the profile
    // cases further down check that. The profile itself stays, so the seat user remains a valid
    // user without this account.
    db.exec("update public.a_tw_profiles set primary_admin_id = null where id = $1", {seat});
  }
};

// The seat user writes a row, loses its membership and then tries everything in kRowTries. Its id
// is still in the row's user_id, so a policy that granted access by writer alone would let it
// through.
TEST_P(RemovedSeat, KeepsNoHoldOnTheOldAccountsRows) {
  const TableCase& c = GetParam();
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  const Result written = insert_as(seat, seat, owner);
  ASSERT_TRUE(written.ok) << written.message;
  const std::string id = written.scalar();
  const std::string before = row_json(id);

  // While a member, the seat user cannot park the row outside the account either.
  for (const RowTry& t : kRowTries) {
    if (!t.moves) continue;
    const Result r = db.as_user(seat, with_table(t.sql, c), {id, seat}, kTwoUuids);
    EXPECT_EQ(r.sqlstate, kRefused) << t.name << " as a member: " << r.message;
  }
  // Stops the test if a move got through, since the comparisons after the removal would then start
  // from a wrong row.
  ASSERT_EQ(row_json(id), before);

  remove_from_account(seat);
  EXPECT_EQ(db.as_user(seat, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "0");
  EXPECT_EQ(db.as_user(seat, "select count(*) from " + table()).scalar(), "0");
  for (const RowTry& t : kRowTries) {
    const Result r = db.as_user(seat, with_table(t.sql, c), {id, seat}, kTwoUuids);
    // Both outcomes are accepted because the tries may be stopped at different points: a hidden
    // row gives success on 0 rows, a forbidden new row gives 42501. What counts is that the stored
    // row stays the same.
    if (r.ok) {
      EXPECT_EQ(r.affected, 0) << t.name;
    } else {
      EXPECT_EQ(r.sqlstate, kRefused) << t.name << ": " << r.message;
    }
    // Checked inside the loop, so that a failure names the try that changed the row.
    EXPECT_EQ(row_json(id), before) << t.name << " reached the old account's row";
  }
  // The row is still the account's.
  EXPECT_EQ(db.as_user(owner, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "1");
}

// A row written without an account (by another client) stays with its writer: the
// writer's account sees it and may adopt it; nobody else can reach it.
TEST_P(RemovedSeat, RowsWithoutAnAccountStayTheWriters) {
  const TableCase& c = GetParam();
  const std::string owner = create_user(db), seat = create_seat(db, owner), other = create_user(db);
  // The nullopt is sent as SQL null, so the row has the owner as its writer and no account. The
  // superuser writes it, which keeps the policies on new rows out of the set-up.
  const std::string id = db.exec(c.insert_sql, {owner, std::nullopt}).scalar();
  ASSERT_FALSE(id.empty());
  // Gives 1 or 0 as text, as the row is looked up by its id. It runs anew on each use, so the same
  // calls show visibility before and after the adoption.
  const auto sees = [&](const std::string& who) {
    return db.as_user(who, "select count(*) from " + table() + " where id = $1", {id}).scalar();
  };
  EXPECT_EQ(sees(owner), "1");
  EXPECT_EQ(sees(seat), "1");
  EXPECT_EQ(sees(other), "0");

  const std::string adopt = "update " + table() + " set primary_admin_id = $2 where id = $1";
  // The other user cannot see the row, so its claim finds nothing to update. The owner's identical
  // statement then changes 1 row, which rules out a fault in the statement itself.
  EXPECT_EQ(db.as_user(other, adopt, {id, other}, kTwoUuids).affected, 0);
  const Result mine = db.as_user(owner, adopt, {id, owner}, kTwoUuids);
  ASSERT_TRUE(mine.ok) << mine.message;
  EXPECT_EQ(mine.affected, 1);
  // The seat user could see the row before through its writer's account and still sees it now that
  // the account is named in the row, so adoption takes nothing away from the members.
  EXPECT_EQ(sees(seat), "1");
  EXPECT_EQ(sees(other), "0");
}

INSTANTIATE_TEST_SUITE_P(Tables, RemovedSeat, ::testing::ValuesIn(writer_and_admin_tables()),
                         [](const auto& info) { return std::string(info.param.table); });

// The pick lists: rows whose user_id is the account itself.
std::vector<TableCase> pick_list_tables() {
  // Chosen by name prefix, which now matches the customers, vehicles and wastes tables. A new pick
  // list joins the suite if it keeps the prefix.
  std::vector<TableCase> out;
  for (const TableCase& c : kTables)
    if (std::string_view(c.table).starts_with("wtn_pick_list_")) out.push_back(c);
  return out;
}

// Adds nothing to AccountTable; a separate suite name is what lets its tests run on the pick lists
// alone.
class PickList : public AccountTable {};

// These tables have no separate writer column, so user_id decides who reaches a row. If a seat
// user's id could get in there, the row would leave the account's lists.
TEST_P(PickList, RowsCarryTheAccountsAdminIdAlways) {
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  // A seat user cannot file a row under its own id ...
  EXPECT_EQ(insert_as(seat, seat, seat).sqlstate, kRefused);
  const Result own = insert_as(owner, owner, owner);
  ASSERT_TRUE(own.ok) << own.message;
  const std::string id = own.scalar();
  const std::string before = row_json(id);
  // ... nor take one of the account's rows for itself, and the owner cannot hand one over.
  for (const std::string& actor : {seat, owner}) {
    // Run once by the seat user and once by the owner. Both can see the row, so the new user_id is
    // what gets refused, with an error and not with 0 rows.
    const Result r =
        db.as_user(actor, "update " + table() + " set user_id = $2 where id = $1", {id, seat}, kTwoUuids);
    EXPECT_EQ(r.sqlstate, kRefused) << r.message;
  }
  EXPECT_EQ(row_json(id), before);
}

TEST_P(PickList, RemovedSeatReachesNoneOfTheAccountsRows) {
  const TableCase& c = GetParam();
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  // The row carries the owner's id in user_id, although the seat user wrote it. For this table the
  // seat's id goes into a text at most, so nothing in the row gives the seat user a claim after
  // leaving.
  const Result written = insert_as(seat, seat, owner);
  ASSERT_TRUE(written.ok) << written.message;
  const std::string id = written.scalar();
  const std::string before = row_json(id);
  // What a leaving seat user would try first: taking the row along.
  db.as_user(seat, "update " + table() + " set user_id = $2 where id = $1", {id, seat}, kTwoUuids);

  db.exec("update public.a_tw_profiles set primary_admin_id = null where id = $1", {seat});
  EXPECT_EQ(db.as_user(seat, "select count(*) from " + table()).scalar(), "0");
  for (const std::string& sql : {"update " + table() + " set " + c.change + " where id = $1",
                                 "update " + table() + " set user_id = '" + seat + "' where id = $1",
                                 "delete from " + table() + " where id = $1"}) {
    // Binds the row's id alone, which is why the seat's id is written into the text of the second
    // statement.
    const Result r = db.as_user(seat, sql, {id});
    // Requires success on 0 rows, not a refusal. Postgres checks a new row only for rows the user
    // can see, so an error here would mean that the old account's row was still visible.
    ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    EXPECT_EQ(r.affected, 0) << sql;
  }
  // Still knowing the old account's id is not enough: an insert naming it is refused once the
  // membership has ended.
  EXPECT_EQ(insert_as(seat, seat, owner).sqlstate, kRefused);
  EXPECT_EQ(row_json(id), before);
  EXPECT_EQ(db.as_user(owner, "select count(*) from " + table() + " where id = $1", {id}).scalar(), "1");
}

INSTANTIATE_TEST_SUITE_P(Tables, PickList, ::testing::ValuesIn(pick_list_tables()),
                         [](const auto& info) { return std::string(info.param.table); });

// Rows written under a seat user's own id before the rule move to the seat's account,
// as stored otherwise; rows of other users stay where they are.
TEST_F(SqlTest, SeatUsersOwnPickListRowsMoveToTheAccount) {
  // The loner has a profile but belongs to no other account, so its rows already carry the right
  // id and show that the move touches only seat users' rows.
  const std::string owner = create_user(db), seat = create_seat(db, owner), loner = create_user(db);
  // Stores a fixed time in the past, so that a move which refreshed updated_at would be noticed.
  const auto waste = [&](const std::string& user) {
    return db
        .exec(
            "insert into public.wtn_pick_list_wastes (user_id, waste_name, updated_at) "
            "values ($1, 'Old', '2024-05-06T07:08:09Z') returning id",
            {user})
        .scalar();
  };
  const std::string seats = waste(seat), loners = waste(loner);
  const std::string customer = db.exec(
                                     "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
                                     "values ($1, 'C') returning id",
                                     {seat})
                                   .scalar();
  // One call handles all the lists, so a row in two different tables is enough to see that it does
  // not stop after the first.
  db.exec("select tarnwick_private.move_seat_pick_lists_to_accounts()");
  const auto owner_of = [&](const std::string& table, const std::string& id) {
    return db.exec("select user_id::text from public." + table + " where id = $1", {id}).scalar();
  };
  EXPECT_EQ(owner_of("wtn_pick_list_wastes", seats), owner);
  EXPECT_EQ(owner_of("wtn_pick_list_customers_v2", customer), owner);
  EXPECT_EQ(owner_of("wtn_pick_list_wastes", loners), loner);
  // Compares inside the database, so the result does not depend on how the session's time zone
  // would print the value. A lone boolean comes back as t, not as true.
  EXPECT_EQ(
      db.exec("select updated_at = '2024-05-06T07:08:09Z' from public.wtn_pick_list_wastes where id = $1",
              {seats})
          .scalar(),
      "t");
  // Before the move the row stood under the seat's id; now the seat user reaches it through its
  // membership instead and loses nothing.
  EXPECT_EQ(
      db.as_user(seat, "select count(*) from public.wtn_pick_list_wastes where id = $1", {seats}).scalar(),
      "1");
}

TEST_F(SqlTest, RemovedSeatCannotCountUsesOfTheOldAccountsTemplates) {
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  // Written by the seat user in the owner's account: after the removal its user_id still names the
  // seat, which must not be enough to count uses.
  const std::string tmpl = db.exec(
                                 "insert into public.wtn_import_templates (user_id, primary_admin_id, name) "
                                 "values ($1, $2, 'Seat template') returning id",
                                 {seat, owner})
                               .scalar();
  // The opposite case: the owner wrote it and it names no account, so the seat user could only
  // have had access through its membership.
  const std::string unowned =
      db.exec(
            "insert into public.wtn_import_templates (user_id, name) values ($1, 'No account') returning id",
            {owner})
          .scalar();
  const auto usage = [&](const std::string& id) {
    return db.exec("select coalesce(times_used, 0) from public.wtn_import_templates where id = $1", {id})
        .scalar();
  };
  // Shows that the call works while the seat user is a member, so the later refusal must come from
  // the removal. The count of 1 is also the base for the figures below.
  ASSERT_TRUE(db.as_user(seat, "select increment_template_usage($1)", {tmpl}).ok);
  ASSERT_EQ(usage(tmpl), "1");

  db.exec("update public.a_tw_profiles set primary_admin_id = null where id = $1", {seat});
  // The same answer as for a template that does not exist.
  EXPECT_EQ(db.as_user(seat, "select increment_template_usage($1)", {tmpl}).sqlstate, "P0002");
  EXPECT_EQ(db.as_user(seat, "select increment_template_usage($1)", {unowned}).sqlstate, "P0002");
  // An error alone would not show that the counts stayed put, so both are read again as the
  // superuser. The owner's calls then raise them from 1 to 2 and from 0 to 1.
  EXPECT_EQ(usage(tmpl), "1");
  EXPECT_EQ(usage(unowned), "0");

  // The account itself still counts both: its own template and the one its owner
  // wrote without an account.
  for (const std::string& id : {tmpl, unowned}) {
    const Result r = db.as_user(owner, "select increment_template_usage($1)", {id});
    ASSERT_TRUE(r.ok) << r.message;
  }
  EXPECT_EQ(usage(tmpl), "2");
  EXPECT_EQ(usage(unowned), "1");
}

// Goes beyond the general table test in one point: the seat user can read the api_code itself, not
// just see that the row exists.
TEST_F(SqlTest, OwnerCredentialsWritableByTheOwnerOnly) {
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  const Result ins = db.as_user(owner,
                                "insert into public.dwt_credentials (user_id, api_code) "
                                "values ($1, 'secret') returning id",
                                {owner});
  ASSERT_TRUE(ins.ok) << ins.message;
  const Result upd =
      db.as_user(owner, "update public.dwt_credentials set api_code = 'new' where user_id = $1", {owner});
  ASSERT_TRUE(upd.ok) << upd.message;
  EXPECT_EQ(upd.affected, 1);
  EXPECT_EQ(
      db.as_user(seat,
                 "select count(*) from public.dwt_credentials where user_id = $1 and api_code is not null",
                 {owner})
          .scalar(),
      "1");
  const Result seat_del = db.as_user(seat, "delete from public.dwt_credentials where user_id = $1", {owner});
  // The seat user's delete is no error, it just finds no row it may delete. The count of 0 is
  // therefore the real check.
  ASSERT_TRUE(seat_del.ok) << seat_del.message;
  EXPECT_EQ(seat_del.affected, 0);
}

// Profiles: account membership comes from primary_admin_id, which no signed-in user may
// set or change for themselves.
enum class Actor { Owner, Seat, Other, NoProfile };

struct ProfileCase {
  const char* name;
  Actor actor;
  // Each statement has to mention all three ids, since the test binds three. Conditions such as
  // $2::uuid <> $3::uuid only serve that purpose and are true, because the accounts are different.
  const char* sql;       // $1 = the actor's id, $2 = the owner's id, $3 = the other owner's id
  const char* sqlstate;  // "" = succeeds
  // For an update or insert the rows changed. The two select cases expect the number of rows
  // returned, 0 for a hidden profile and 1 for a visible one.
  long affected;         // checked when it succeeds
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// Touching primary_admin_id is refused with an error, while a change to someone else's profile
// succeeds on 0 rows because the row is hidden. SeatChangesOwnCompanyKeepingAdmin names the column
// but sets the value it already has, and is allowed: what is refused is a different value, not the
// mention of the column.
const ProfileCase kProfileCases[] = {
    {"OtherJoinsOwnersAccount", Actor::Other,
     "update public.a_tw_profiles set primary_admin_id = $2 where id = $1 and $3::uuid is not null", kRefused,
     0},
    {"SeatLeavesAccount", Actor::Seat,
     "update public.a_tw_profiles set primary_admin_id = null where id = $1 and $2::uuid <> $3::uuid",
     kRefused, 0},
    {"SeatMovesToOtherAccount", Actor::Seat,
     "update public.a_tw_profiles set primary_admin_id = $3 where id = $1 and $2::uuid is not null", kRefused,
     0},
    {"NewUserInsertsProfileInOwnersAccount", Actor::NoProfile,
     "insert into public.a_tw_profiles (id, primary_admin_id) select $1, $2 where $3::uuid is not null",
     kRefused, 0},
    {"NewUserInsertsProfileForSomeoneElse", Actor::NoProfile,
     "insert into public.a_tw_profiles (id) select $3 where $1::uuid <> $2::uuid", kRefused, 0},
    {"OtherChangesOwnersProfile", Actor::Other,
     "update public.a_tw_profiles set company_name = 'Taken' where id = $2 and $1::uuid <> $3::uuid", "", 0},
    {"OtherReadsOwnersProfile", Actor::Other,
     "select * from public.a_tw_profiles where id in ($2, $1) and id <> $1 and $3::uuid is not null", "", 0},
    {"OtherDeletesOwnProfile", Actor::Other,
     "delete from public.a_tw_profiles where id = $1 and $2::uuid <> $3::uuid", kRefused, 0},
    {"OwnerReadsSeatProfile", Actor::Owner,
     "select * from public.a_tw_profiles where primary_admin_id = $1 and $2::uuid <> $3::uuid", "", 1},
    {"OwnerChangesOwnCompany", Actor::Owner,
     "update public.a_tw_profiles set company_name = 'Renamed' where id = $1 and $2::uuid <> $3::uuid", "",
     1},
    {"SeatChangesOwnCompanyKeepingAdmin", Actor::Seat,
     "update public.a_tw_profiles set company_name = 'Seat Renamed', primary_admin_id = $2 "
     "where id = $1 and $3::uuid is not null",
     "", 1},
    {"NewUserInsertsOwnProfile", Actor::NoProfile,
     "insert into public.a_tw_profiles (id, company_name) select $1, 'Mine' "
     "where $2::uuid <> $3::uuid",
     "", 1},
};

class ProfileRules : public SqlTest, public ::testing::WithParamInterface<ProfileCase> {};

// Creates all four kinds of user for each case, although one acts, so that the membership of the
// others can be checked as well.
TEST_P(ProfileRules, MembershipStaysWithTheAdministrator) {
  const ProfileCase& c = GetParam();
  const std::string owner = create_user(db), seat = create_seat(db, owner);
  // The fresh user exists in auth.users but has no profile, which the insert cases need: a profile
  // already there would fail for another reason.
  const std::string other = create_user(db), fresh = create_user(db, false);
  const std::string actor = c.actor == Actor::Owner   ? owner
                            : c.actor == Actor::Seat  ? seat
                            : c.actor == Actor::Other ? other
                                                      : fresh;
  // Types are given because some ids stand alone in a select list, where they should be taken as
  // uuid and not be left to inference.
  const Result r = db.as_user(actor, c.sql, {actor, owner, other}, {kUuidOid, kUuidOid, kUuidOid});
  if (std::string(c.sqlstate).empty()) {
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.affected, c.affected);
  } else {
    EXPECT_EQ(r.sqlstate, c.sqlstate) << r.message;
  }
  // Whatever was tried, membership is as the administrator set it.
  const auto admin_of = [&](const std::string& id) {
    return db
        .exec("select coalesce(primary_admin_id::text, '-') from public.a_tw_profiles where id = $1", {id})
        .scalar();
  };
  EXPECT_EQ(admin_of(seat), owner);
  EXPECT_EQ(admin_of(other), "-");
  EXPECT_EQ(admin_of(owner), "-");
  const std::string fresh_admin = admin_of(fresh);
  // Both values are right for the fresh user. It has no profile in most cases, and one without an
  // admin after NewUserInsertsOwnProfile; an id here would mean it had let itself into an account.
  EXPECT_TRUE(fresh_admin.empty() || fresh_admin == "-") << fresh_admin;
  // Concerns OtherChangesOwnersProfile, which reports success on 0 rows. Reading the name as the
  // superuser confirms that nothing was written.
  EXPECT_EQ(
      db.exec("select count(*) from public.a_tw_profiles where id = $1 and company_name = 'Taken'", {owner})
          .scalar(),
      "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRules, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the refusals above: the same column can be set from outside, and doing so is
// what opens the owner's rows to the user.
TEST_F(SqlTest, TheSuperuserSetsMembership) {
  const std::string owner = create_user(db), user = create_user(db);
  db.exec("update public.a_tw_profiles set primary_admin_id = $2 where id = $1", {user, owner});
  const Result ins = db.as_user(owner,
                                "insert into public.wtn_pick_list_wastes (user_id, waste_name) "
                                "values ($1, 'Shared') returning id",
                                {owner});
  ASSERT_TRUE(ins.ok) << ins.message;
  // The new member's very next statement sees the shared row, on the same connection and with
  // claims that name only the user. Membership is thus looked up when the statement runs.
  EXPECT_EQ(db.as_user(user, "select count(*) from public.wtn_pick_list_wastes where id = $1", {ins.scalar()})
                .scalar(),
            "1");
}

const char* const kReferenceTables[] = {"wtn_ref_ewc_codes", "dwt_dr_codes"};

class ReferenceTable : public SqlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReferenceTable, EverySignedInUserReadsNobodyWrites) {
  const std::string t = std::string("public.") + GetParam();
  const std::string user = create_user(db), no_profile = create_user(db, false);
  // The superuser sees all rows, so an equal count for a signed-in user means that no row is
  // hidden from it, whatever the table holds.
  const std::string all = db.exec("select count(*) from " + t).scalar();
  EXPECT_EQ(db.as_user(user, "select count(*) from " + t).scalar(), all);
  // Account tables show nothing to a user without a profile; reference data must not depend on
  // having one.
  EXPECT_EQ(db.as_user(no_profile, "select count(*) from " + t).scalar(), all);
  EXPECT_EQ(db.as_user(user, "insert into " + t + " (code, description) values ('ZZ 99 99', 'x')").sqlstate,
            kRefused);
  // Without a where clause these statements would hit the whole table if they were allowed. The
  // refusal comes from the missing privilege and so does not depend on any row matching.
  EXPECT_EQ(db.as_user(user, "update " + t + " set description = 'x'").sqlstate, kRefused);
  EXPECT_EQ(db.as_user(user, "delete from " + t).sqlstate, kRefused);
  EXPECT_EQ(db.as_anon("select count(*) from " + t).sqlstate, kRefused);
  // Compares the number of rows with the one at the start, which shows that neither the insert nor
  // the delete took effect.
  EXPECT_EQ(db.exec("select count(*) from " + t).scalar(), all);
}

INSTANTIATE_TEST_SUITE_P(Tables, ReferenceTable, ::testing::ValuesIn(kReferenceTables),
                         [](const auto& info) { return std::string(info.param); });

struct AnyTable {
  const char* table;
  // The two reference tables are given code here, where the others use id.
  const char* column;  // any column, for an update that changes nothing
};

void PrintTo(const AnyTable& c, std::ostream* os) { *os << c.table; }

// Holds the nine tables of kTables plus the profiles and the two reference tables. A new table
// needs a line here to have its anonymous access checked.
const AnyTable kAllTables[] = {{"wtn_pick_list_customers_v2", "id"},
                               {"wtn_pick_list_vehicles", "id"},
                               {"wtn_pick_list_wastes", "id"},
                               {"wtn_import_templates", "id"},
                               {"wtn_import_staging", "id"},
                               {"wtn_notes", "id"},
                               {"tw_dockets", "id"},
                               {"a_tw_profiles", "id"},
                               {"dwt_credentials", "id"},
                               {"tw_auto_dwt_log", "id"},
                               {"wtn_ref_ewc_codes", "code"},
                               {"dwt_dr_codes", "code"}};

class AnonymousKey : public SqlTest, public ::testing::WithParamInterface<AnyTable> {};

TEST_P(AnonymousKey, GetsNoRowsAndNoWrites) {
  const std::string t = std::string("public.") + GetParam().table;
  const std::string col = GetParam().column;
  // Expects an error, not an empty result. Policies alone would just hide the rows, so 42501 shows
  // that the role has no select privilege.
  EXPECT_EQ(db.as_anon("select * from " + t + " limit 1").sqlstate, kRefused);
  // Works without knowing the table's columns. Postgres checks the privilege before it builds the
  // row, so a missing required value does not get in the way of the 42501.
  EXPECT_EQ(db.as_anon("insert into " + t + " default values").sqlstate, kRefused);
  // Setting a column to itself is valid for any type, so one statement fits all the tables and
  // would change no value even if it were allowed.
  EXPECT_EQ(db.as_anon("update " + t + " set " + col + " = " + col).sqlstate, kRefused);
  EXPECT_EQ(db.as_anon("delete from " + t).sqlstate, kRefused);
}

INSTANTIATE_TEST_SUITE_P(Tables, AnonymousKey, ::testing::ValuesIn(kAllTables),
                         [](const auto& info) { return std::string(info.param.table); });

TEST_F(SqlTest, SignedInWithoutAccountRowsSeesNothing) {
  const std::string a = create_user(db), b = create_user(db, false);
  for (const TableCase& c : kTables) {
    // Puts one row in each table first, so that the zero counts below mean hidden rows and not
    // empty tables.
    const Result r = db.as_user(a, c.insert_sql, {a, a}, kTwoUuids);
    ASSERT_TRUE(r.ok) << c.table << ": " << r.message;
  }
  for (const TableCase& c : kTables) {
    EXPECT_EQ(db.as_user(b, std::string("select count(*) from public.") + c.table).scalar(), "0") << c.table;
  }
}

TEST_F(SqlTest, CreatedByIsTheWriter) {
  const std::string a = create_user(db), seat = create_seat(db, a);
  for (const char* t : {"wtn_notes", "tw_dockets"}) {
    // Takes the writer, the creator and the account as separate parameters, so that created_by can
    // be varied alone.
    const std::string ins = std::string("insert into public.") + t +
                            " (user_id, created_by, primary_admin_id) values ($1, $2, $3)";
    // The seat user signs its own user_id but names the owner as creator. Even an id from the same
    // account is refused; the next insert differs only in created_by and passes.
    EXPECT_EQ(db.as_user(seat, ins, {seat, a, a}).sqlstate, kRefused) << t;
    const Result ok = db.as_user(seat, ins, {seat, seat, a});
    EXPECT_TRUE(ok.ok) << t << ": " << ok.message;
  }
}

// The batch submitter writes status updates with the service key; the row triggers
// must not refuse it for lack of rights on their own schema.
TEST_F(SqlTest, ServiceRoleUpdatesNotesAndDockets) {
  const std::string a = create_user(db);
  for (const char* t : {"wtn_notes", "tw_dockets"}) {
    const std::string id =
        db.exec(std::string("insert into public.") + t +
                    " (user_id, created_by, primary_admin_id) values ($1, $1, $1) returning id",
                {a})
            .scalar();
    // The transaction is opened by hand because as_user and as_anon offer only their own two
    // roles. The set-up insert above still runs as the superuser.
    db.exec("begin");
    // set local lasts until the transaction ends, so either ending below puts the connection back
    // to its own user for the next table.
    db.exec("set local role service_role");
    // Uses try_exec because exec would throw on a failure and skip the line that ends the
    // transaction, leaving the role in place.
    const Result r =
        db.try_exec(std::string("update public.") + t + " set dwt_status = 'submitted' where id = $1", {id});
    // After an error Postgres accepts nothing but the end of the transaction, so a failed update
    // is rolled back. The result is checked only after that, with the connection usable again.
    db.exec(r.ok ? "commit" : "rollback");
    EXPECT_TRUE(r.ok) << t << ": " << r.message;
    // A policy that hid the row from this role would still give a successful update, but on 0
    // rows, so success alone is not enough.
    EXPECT_EQ(r.affected, 1) << t;
  }
}

}  // namespace
}  // namespace tarnwick::sqltest
