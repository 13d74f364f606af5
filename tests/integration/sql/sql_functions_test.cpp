// The three RPC functions: their checks of the caller's account, the numbers they
// give, and uniqueness under concurrent calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <latch>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts_test_base.h"

namespace tarnwick::sqltest {
namespace {

// Calls the numbering and template-usage functions in the database as an owner, a seat user of
// that owner's account and an unrelated account, and checks the numbers or SQLSTATEs that come
// back. The fixtures inherit the connection and the three ids. Calls under test go through as_user
// or as_anon, where a successful call commits, so a counter keeps its value from one call to the
// next; set-up and checks of stored rows mostly run as the superuser through exec. Note tests draw
// a new prefix first, because their expected numbers start from an unused counter. The concurrent
// tests at the end open one connection per thread.
constexpr const char* kRefused = "42501";

class SqlFunctions : public AccountsTest {
 protected:
  // A prefix no other test or run has used, so the per-prefix counter starts at 1.
  static std::string fresh_prefix() { return fresh_upper("T", 10); }
  // Inserted as the superuser, so row level security plays no part in the set-up. The account is
  // both writer and admin of the template, and the new id is returned.
  std::string template_of(const std::string& account) {
    return db
        .exec(
            "insert into public.wtn_import_templates (user_id, primary_admin_id, name) "
            "values ($1, $1, 'T') returning id",
            {account})
        .scalar();
  }
};

enum class Who { Owner, Seat, Other };

struct ArgCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  Who caller;
  const char* sql;       // $1 = owner, $2 = seat, $3 = other, $4 = a prefix
  const char* sqlstate;  // "" = succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// 42501 means the caller may not act for that account, 22023 that an argument is out of range or
// malformed. The two function families differ for a seat user: note functions accept the seat's
// own id or its admin's, docket functions accept only the admin's. The limits are tested just
// outside: a 17-character prefix, and counts of 0 and 1001. The doubled quote in the injection
// case is SQL escaping, so the prefix that arrives is X';DROP.
const ArgCase kArgCases[] = {
    {"NoteForSelf", Who::Owner, "select generate_unique_note_number($1, $4)", ""},
    {"NoteSeatForSelf", Who::Seat, "select generate_unique_note_number($2, $4)", ""},
    {"NoteSeatForAdmin", Who::Seat, "select generate_unique_note_number($1, $4)", ""},
    {"NoteForOtherAccount", Who::Other, "select generate_unique_note_number($1, $4)", kRefused},
    {"NoteForOtherAccountsSeat", Who::Other, "select generate_unique_note_number($2, $4)", kRefused},
    {"NoteOwnerForSeat", Who::Owner, "select generate_unique_note_number($2, $4)", kRefused},
    {"NoteNullUser", Who::Owner, "select generate_unique_note_number(null, $4)", kRefused},
    {"NoteEmptyPrefix", Who::Owner, "select generate_unique_note_number($1, '')", "22023"},
    {"NoteBlankPrefix", Who::Owner, "select generate_unique_note_number($1, '   ')", "22023"},
    {"NoteNullPrefix", Who::Owner, "select generate_unique_note_number($1, null)", "22023"},
    {"NotePrefixWithSpace", Who::Owner, "select generate_unique_note_number($1, 'A B')", "22023"},
    {"NotePrefixWithNewline", Who::Owner, "select generate_unique_note_number($1, E'A\\nB')", "22023"},
    {"NotePrefixTooLong", Who::Owner, "select generate_unique_note_number($1, repeat('A', 17))", "22023"},
    {"NoteInjectionIsJustText", Who::Owner, "select generate_unique_note_number($1, 'X'';DROP')", ""},
    {"DocketForAdmin", Who::Owner, "select generate_user_docket_number($1)", ""},
    {"DocketSeatForAdmin", Who::Seat, "select generate_user_docket_number($1)", ""},
    {"DocketSeatForSelf", Who::Seat, "select generate_user_docket_number($2)", kRefused},
    {"DocketForOtherAccount", Who::Other, "select generate_user_docket_number($1)", kRefused},
    {"DocketNull", Who::Owner, "select generate_user_docket_number(null)", kRefused},
    // The batch forms make the same checks.
    {"NotesForSelf", Who::Owner, "select generate_unique_note_numbers($1, $4, 3)", ""},
    {"NotesSeatForAdmin", Who::Seat, "select generate_unique_note_numbers($1, $4, 2)", ""},
    {"NotesForOtherAccount", Who::Other, "select generate_unique_note_numbers($1, $4, 2)", kRefused},
    {"NotesEmptyPrefix", Who::Owner, "select generate_unique_note_numbers($1, '', 2)", "22023"},
    {"NotesNoCount", Who::Owner, "select generate_unique_note_numbers($1, $4, 0)", "22023"},
    {"NotesTooMany", Who::Owner, "select generate_unique_note_numbers($1, $4, 1001)", "22023"},
    {"DocketsSeatForAdmin", Who::Seat, "select generate_user_docket_numbers($1, 2)", ""},
    {"DocketsSeatForSelf", Who::Seat, "select generate_user_docket_numbers($2, 2)", kRefused},
    {"DocketsForOtherAccount", Who::Other, "select generate_user_docket_numbers($1, 2)", kRefused},
    {"DocketsNullCount", Who::Owner, "select generate_user_docket_numbers($1, null)", "22023"},
};

class FunctionArguments : public SqlFunctions, public ::testing::WithParamInterface<ArgCase> {};

// Each case sends the same four parameters, although its own SQL may use only one or two of them.
TEST_P(FunctionArguments, CheckedAgainstTheCallersAccount) {
  const ArgCase& c = GetParam();
  // Any caller that is neither Owner nor Seat falls through to the other account, so a new Who
  // value needs its own branch here.
  const std::string caller = c.caller == Who::Owner ? owner : c.caller == Who::Seat ? seat : other;
  // Mentions all four parameters with a type, because the server rejects a call that binds more
  // parameters than the statement has and cannot infer the type of one that is not used. The
  // values bound are not null, so the condition holds and the select still gives its one row.
  const std::string sql = std::string(c.sql) +
                          " where $1::uuid is not null and $2::uuid is not null "
                          "and $3::uuid is not null and $4::text is not null";
  const Result r = db.as_user(caller, sql, {owner, seat, other, fresh_prefix()});
  if (std::string(c.sqlstate).empty()) {
    ASSERT_TRUE(r.ok) << r.message;
    // A batch result arrives as the text of an array, so this check serves single and batch forms
    // alike. The exact numbers are left to the tests below.
    EXPECT_FALSE(r.scalar().empty());
  } else {
    EXPECT_EQ(r.sqlstate, c.sqlstate) << r.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FunctionArguments, ::testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each caller passes its own id, yet the seat user's call gets 000002 between the owner's 000001
// and 000003: the counter belongs to the account, not to the id passed in.
TEST_F(SqlFunctions, NoteNumbersArePrefixDashSixDigitsInSequence) {
  const std::string p = fresh_prefix();
  std::vector<std::string> got;
  for (const std::string& who : {owner, seat, owner})
    got.push_back(db.as_user(who, "select generate_unique_note_number($1, $2)", {who, p}).scalar());
  EXPECT_EQ(got, (std::vector<std::string>{p + "-000001", p + "-000002", p + "-000003"}));
  // A surrounding blank is not part of the prefix.
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, " " + p + " "}).scalar(),
            p + "-000004");
}

// Mixes single and batch calls on one counter: 1 alone, 2 to 4 as a batch drawn by the seat user,
// then 5 alone. A batch that reserved too many or too few numbers would show in that last call.
TEST_F(SqlFunctions, BatchNumbersAreTheNextNumbersInOrder) {
  const std::string p = fresh_prefix();
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar(),
            p + "-000001");
  // array_to_string turns the array into one comma-separated value, which scalar() can return and
  // which also fixes the order.
  EXPECT_EQ(
      db.as_user(seat, "select array_to_string(generate_unique_note_numbers($1, $2, 3), ',')", {owner, p})
          .scalar(),
      p + "-000002," + p + "-000003," + p + "-000004");
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar(),
            p + "-000005");
  // The docket check is relative: whatever number n the first call gives, the batch of three must
  // be n+1, n+2 and n+3. If the first call failed, its empty scalar would make stol throw and fail
  // the test.
  const std::string one = db.as_user(owner, "select generate_user_docket_number($1)", {owner}).scalar();
  const std::string three =
      db.as_user(owner, "select array_to_string(generate_user_docket_numbers($1, 3), ',')", {owner}).scalar();
  const long n = std::stol(one);
  EXPECT_EQ(three, std::to_string(n + 1) + "," + std::to_string(n + 2) + "," + std::to_string(n + 3));
  // Not for callers without an account.
  EXPECT_EQ(db.as_anon("select generate_unique_note_numbers($1, $2, 1)", {owner, p}).sqlstate, "42501");
}

// The other account draws 1 to 5 on the same prefix, the owner then still gets 1, and the other
// account goes on with 6, so the counters are separate in both directions.
TEST_F(SqlFunctions, EachAccountCountsItsOwnNumbers) {
  const std::string p = fresh_prefix();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db.as_user(other, "select generate_unique_note_number($1, $2)", {other, p}).ok);
  // What another account drew neither shows in nor moves this account's sequence.
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar(),
            p + "-000001");
  EXPECT_EQ(db.as_user(other, "select generate_unique_note_number($1, $2)", {other, p}).scalar(),
            p + "-000006");
}

// $1 = account, $2 = prefix, $3 = first number, $4 = last number.
constexpr const char* kNumberedNotes =
    "insert into public.wtn_notes (user_id, primary_admin_id, note_number) "
    "select $1, $1, tarnwick_private.note_number_text($2, n) from generate_series($3::bigint, $4::bigint) n";

struct TakenCase {
  const char* name;
  std::vector<std::pair<int, int>> own;  // runs of numbers already on the account's notes
  std::vector<std::string> expected;     // the next three numbers, as digits
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

// In RunWithAGap the notes hold 1 to 500 and 502 to 503, so the first call lands in the gap at 501
// and the second has to step over two numbers to 504. OnlyLaterTaken shows that a free number
// below the taken ones is still used first.
const TakenCase kTakenCases[] = {
    {"NoneTaken", {}, {"000001", "000002", "000003"}},
    {"FirstTaken", {{1, 1}}, {"000002", "000003", "000004"}},
    {"RunWithAGap", {{1, 500}, {502, 503}}, {"000501", "000504", "000505"}},
    {"OnlyLaterTaken", {{2, 3}}, {"000001", "000004", "000005"}},
};

class TakenNumbers : public SqlFunctions, public ::testing::WithParamInterface<TakenCase> {};

// The notes are stored under the owner while the seat user asks with its own id, so skipping must
// look at the whole account's notes and not just at those of the id passed in. An empty list of
// runs inserts nothing.
TEST_P(TakenNumbers, AreSkippedInOneCall) {
  const std::string p = fresh_prefix();
  for (const auto& [a, b] : GetParam().own)
    db.exec(kNumberedNotes, {owner, p, std::to_string(a), std::to_string(b)});
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i)
    got.push_back(db.as_user(seat, "select generate_unique_note_number($1, $2)", {seat, p}).scalar());
  std::vector<std::string> expected;
  for (const auto& digits : GetParam().expected) expected.push_back(p + "-" + digits);
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakenNumbers, ::testing::ValuesIn(kTakenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The other account's notes 1 and 2 must not count, while the owner's own note 000002 must,
// although its primary_admin_id is null. So the owner gets 1, skips 2 and gets 3.
TEST_F(SqlFunctions, NumbersOnOtherAccountsNotesAreNotTaken) {
  const std::string p = fresh_prefix();
  db.exec(kNumberedNotes, {other, p, "1", "2"});
  // A note without an account belongs to its writer's account.
  db.exec("insert into public.wtn_notes (user_id, note_number) values ($1, $2)", {owner, p + "-000002"});
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar(),
            p + "-000001");
  EXPECT_EQ(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar(),
            p + "-000003");
}

// Another account fills the victim's prefix with squatted numbers; the victim's next
// number is still its own first one, found by a single lookup.
TEST_F(SqlFunctions, SquattedNumbersInAnotherAccountDoNotBlockTheVictim) {
  constexpr int kSquatted = 100000;
  const std::string p = fresh_prefix();
  // A single insert from generate_series writes all 100,000 notes, which keeps the set-up to one
  // round trip.
  db.exec(kNumberedNotes, {other, p, "1", std::to_string(kSquatted)});
  // The measured time covers the whole as_user call, including its transaction and role set-up. It
  // is only printed at the end; no limit is asserted, so a slow machine does not fail the test.
  const auto started = std::chrono::steady_clock::now();
  const Result r = db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p});
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  // Runs before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // 100,000 rows in the database.
  db.exec("delete from public.wtn_notes where primary_admin_id = $1", {other});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.scalar(), p + "-000001");
  std::printf("next note number with %d squatted numbers: %lld ms\n", kSquatted, static_cast<long long>(ms));
}

// 23505 is Postgres's unique_violation. Uniqueness is by account and number together, whoever in
// the account writes the note.
TEST_F(SqlFunctions, NumbersAreUniqueWithinAnAccountOnly) {
  const std::string p = fresh_prefix();
  const std::string note =
      "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number) values ($1, $1, $2, "
      "$3)";
  ASSERT_TRUE(db.as_user(owner, note, {owner, owner, p + "-000001"}).ok);
  // The same number again in the same account, also from a seat user, is refused...
  EXPECT_EQ(db.as_user(seat, note, {seat, owner, p + "-000001"}).sqlstate, "23505");
  // This note has no primary_admin_id, yet it still collides with the owner's, so the unique key
  // must fall back to user_id when the admin id is null. try_exec is used because exec would throw
  // on the expected failure.
  EXPECT_EQ(db.try_exec("insert into public.wtn_notes (user_id, note_number) values ($1, $2)",
                        {owner, p + "-000001"})
                .sqlstate,
            "23505");
  // ... and is fine in another account.
  EXPECT_TRUE(db.as_user(other, note, {other, other, p + "-000001"}).ok);
}

// Sets the counter row directly instead of drawing a million numbers. last_value is the last
// number given out, so 999998 leads to 999999 and then to 1000000, where the six-digit padding no
// longer adds anything and no digit is cut off.
TEST_F(SqlFunctions, NoteNumbersGrowPastSixDigitsInsteadOfWrapping) {
  const std::string p = fresh_prefix();
  db.exec(
      "insert into tarnwick_private.account_note_number_counters (admin_id, prefix, last_value) "
      "values ($1, $2, 999998)",
      {owner, p});
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i)
    got.push_back(db.as_user(owner, "select generate_unique_note_number($1, $2)", {owner, p}).scalar());
  EXPECT_EQ(got, (std::vector<std::string>{p + "-999999", p + "-1000000"}));
}

// The two accounts draw in turn, and the seat user makes the owner's second call. Both lists must
// still read 1, 2, 3, without padding or a prefix.
TEST_F(SqlFunctions, DocketNumbersCountPerAccount) {
  std::vector<std::string> mine, theirs;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(
        db.as_user(i == 1 ? seat : owner, "select generate_user_docket_number($1)", {owner}).scalar());
    theirs.push_back(db.as_user(other, "select generate_user_docket_number($1)", {other}).scalar());
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(theirs, (std::vector<std::string>{"1", "2", "3"}));
}

// The owner's highest purely numeric docket is 41, so 42 comes next. DK-900 is not a number and
// the other account's 500 does not count. As text, 7 would sort after 41, so the result also shows
// that the comparison is numeric. No docket is stored between the two calls, so 43 comes from the
// counter.
TEST_F(SqlFunctions, DocketNumbersContinueAfterTheAccountsExistingDockets) {
  db.exec(
      "insert into public.tw_dockets (docket_number, user_id, primary_admin_id) "
      "values ('41', $1, $1), ('DK-900', $1, $1), ('7', $1, $1)",
      {owner});
  db.exec("insert into public.tw_dockets (docket_number, user_id, primary_admin_id) values ('500', $1, $1)",
          {other});
  EXPECT_EQ(db.as_user(owner, "select generate_user_docket_number($1)", {owner}).scalar(), "42");
  EXPECT_EQ(db.as_user(owner, "select generate_user_docket_number($1)", {owner}).scalar(), "43");
}

TEST_F(SqlFunctions, TemplateUsageCountsOnlyTheCallersTemplates) {
  const std::string mine = template_of(owner), theirs = template_of(other);
  // Joins the count and whether a last use is recorded into one text such as 0/false. A null
  // times_used would make the whole text null and scalar() empty, so the first check also shows
  // that a new template starts at 0.
  const auto usage = [&](const std::string& id) {
    return db
        .exec(
            "select times_used || '/' || (last_used_at is not null) from public.wtn_import_templates "
            "where id = $1",
            {id})
        .scalar();
  };
  ASSERT_EQ(usage(mine), "0/false");
  for (const std::string& who : {owner, seat}) {
    const Result r = db.as_user(who, "select increment_template_usage($1)", {mine});
    ASSERT_TRUE(r.ok) << r.message;
  }
  EXPECT_EQ(usage(mine), "2/true");

  // Another account's template and a missing one get the same answer, and nothing changes.
  EXPECT_EQ(db.as_user(owner, "select increment_template_usage($1)", {theirs}).sqlstate, "P0002");
  // P0002 is no_data_found. Giving the same code for a random id and for another account's
  // template keeps a caller from learning which ids exist.
  EXPECT_EQ(db.as_user(owner, "select increment_template_usage(gen_random_uuid())").sqlstate, "P0002");
  EXPECT_EQ(usage(theirs), "0/false");
}

// The ids are random and belong to nobody, so the refusal depends on the role alone and no set-up
// is needed.
TEST_F(SqlFunctions, AnonymousCallersAreRefused) {
  for (const char* sql : {"select generate_unique_note_number(gen_random_uuid(), 'ANON')",
                          "select generate_user_docket_number(gen_random_uuid())",
                          "select increment_template_usage(gen_random_uuid())"}) {
    EXPECT_EQ(db.as_anon(sql).sqlstate, kRefused) << sql;
  }
}

// Users can move counters only through the functions. The update has no where clause, so if it
// were allowed it would reset the docket counters of all accounts.
TEST_F(SqlFunctions, CountersAreNotReachableDirectly) {
  EXPECT_EQ(db.as_user(owner, "select * from tarnwick_private.account_note_number_counters").sqlstate,
            kRefused);
  EXPECT_EQ(db.as_user(owner, "update tarnwick_private.docket_number_counters set last_value = 0").sqlstate,
            kRefused);
  // The policies' helper is callable, but only ever tells callers their own admin id.
  EXPECT_EQ(db.as_user(seat, "select tarnwick_private.current_admin_id()").scalar(), owner);
  // A user whose profile names no admin is its own admin, which is why the other account gets its
  // own id back where the seat user gets the owner's.
  EXPECT_EQ(db.as_user(other, "select tarnwick_private.current_admin_id()").scalar(), other);
}

// Fifty callers at once, each on its own connection, released together.
std::vector<std::string> call_concurrently(int n, const std::string& user, const std::string& sql,
                                           const Params& params) {
  // Both vectors get their full size before any thread starts, and each thread writes only to its
  // own index, so no lock is needed. Growing them later would move the elements under the running
  // threads.
  std::vector<std::string> results(n);
  std::vector<std::string> errors(n);
  // ready counts the threads that have finished connecting, go holds them until all have.
  // Connecting is slow compared with the call, so without the two latches the early threads could
  // finish before the late ones begin.
  std::latch ready(n);
  std::latch go(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // i is captured by value because the loop changes it. The rest is captured by reference, which
    // holds because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      // Each thread needs its own connection, since a libpq connection must not be used by two
      // threads at once.
      Db conn;
      // Counted down before the connection is checked. A thread that returned early without this
      // would leave the main thread waiting on ready for good.
      ready.count_down();
      go.wait();
      if (!conn.connected()) {
        errors[i] = conn.error();
        return;
      }
      Result r = conn.as_user(user, sql, params);
      if (r.ok)
        results[i] = r.scalar();
      else
        errors[i] = r.message;
    });
  }
  ready.wait();
  go.count_down();
  for (auto& t : threads) t.join();
  // Errors are reported here, on the calling thread after the join, together with the caller's
  // index. A failed caller leaves an empty string in the results.
  for (int i = 0; i < n; ++i) EXPECT_EQ(errors[i], "") << "caller " << i;
  return results;
}

TEST_F(SqlFunctions, FiftyConcurrentNoteNumbersAreDistinct) {
  const std::string p = fresh_prefix();
  const auto got = call_concurrently(50, owner, "select generate_unique_note_number($1, $2)", {owner, p});
  const std::set<std::string> distinct(got.begin(), got.end());
  // A set drops duplicates, so a number given out twice makes it smaller than 50. The comparison
  // with the expected set below then also catches gaps and numbers beyond 50.
  EXPECT_EQ(distinct.size(), 50u);
  std::set<std::string> expected;
  for (int i = 1; i <= 50; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%06d", i);
    expected.insert(p + buf);
  }
  EXPECT_EQ(distinct, expected);
}

TEST_F(SqlFunctions, FiftyConcurrentDocketNumbersAreOneToFifty) {
  const auto got = call_concurrently(50, seat, "select generate_user_docket_number($1)", {owner});
  std::set<int> numbers;
  // Empty results belong to callers already reported as failed, and stoi would throw on them.
  for (const auto& s : got)
    if (!s.empty()) numbers.insert(std::stoi(s));
  EXPECT_EQ(numbers.size(), 50u);
  // Stops here when nothing came back, because begin() and rbegin() of an empty set must not be
  // dereferenced. Fifty distinct integers with lowest 1 and highest 50 can only be 1 to 50 without
  // a gap.
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 50);
}

}  // namespace
}  // namespace tarnwick::sqltest
