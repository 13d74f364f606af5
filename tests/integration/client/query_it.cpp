// The request builder's operators with hostile values, round-tripped through
// the local backend: each value must match itself and nothing else.
#include <gtest/gtest.h>

#include <set>

#include "hostile_values.h"
#include "it_common.h"
#include "util/time.h"

using tarnwick::BackendError;
using tarnwick::Record;
namespace ts = tarnwick::testing;

namespace {

// Stores one row per hostile value in wtn_notes, then reads the rows back through each filter and
// compares the note numbers with the expected set. The fixture signs in, inserts the rows and tags
// them, and its mine() query keeps every read inside that tag. The later tests use the same rows
// for ordering, paging, single-row rules and writes, and the last one sends awkward text through
// rpc instead of a filter. Failing calls are checked by status, code or message.
const std::vector<std::string>& kValues = ts::kHostileValues;

// Members are initialised in the order declared, so the account exists before the constructor body
// signs in with it. Build it after the backend check, because its construction already makes
// calls.
struct Fixture {
  ts::Account acct = ts::create_account();
  std::unique_ptr<tarnwick::SupabaseClient> client = it::new_client();
  std::string tag = ts::random_hex(6);  // dwt_id marks this test's rows
  Fixture() {
    client->sign_in_with_password(acct.email, acct.password);
    for (const auto& v : kValues) {
      Record row = client->table("wtn_notes")
                       .insert(Record{{"user_id", acct.user_id},
                                      {"created_by", acct.user_id},
                                      {"primary_admin_id", acct.user_id},
                                      {"note_number", v},
                                      {"status", "draft"},
                                      {"dwt_id", tag}})
                       .execute();
      // An insert returns an array even for one row. EXPECT is used because the ASSERT macros
      // contain a return and cannot be used in a constructor.
      EXPECT_EQ(row.size(), 1u);
      EXPECT_EQ(row[0]["note_number"], v);
    }
  }
  // The chained calls change q itself, which is why q is returned after them. Each call starts a
  // new query, so filters added by one check do not leak into the next.
  tarnwick::PostgrestQuery mine() {
    auto q = client->table("wtn_notes");
    q.select("id, note_number").eq("dwt_id", tag);
    return q;
  }
};

// A multiset ignores row order but keeps duplicates, so a filter that returned a row twice would
// not compare equal.
std::multiset<std::string> numbers(const Record& rows) {
  std::multiset<std::string> out;
  for (const auto& r : rows) out.insert(r.value("note_number", "<null>"));
  return out;
}

}  // namespace

TEST(QueryIT, EveryOperatorMatchesHostileValuesLiterally) {
  TARNWICK_REQUIRE_BACKEND();
  Fixture f;
  const std::multiset<std::string> all(kValues.begin(), kValues.end());
  EXPECT_EQ(numbers(f.mine().execute()), all);
  for (const auto& v : kValues) {
    EXPECT_EQ(numbers(f.mine().eq("note_number", v).execute()), std::multiset<std::string>{v}) << "eq " << v;
    auto others = all;
    // Erasing through the iterator removes one element, where erasing by value would remove all
    // equal ones. The eq check above expects exactly one row, so the values have to be distinct.
    others.erase(others.find(v));
    EXPECT_EQ(numbers(f.mine().neq("note_number", v).execute()), others) << "neq " << v;
    // Record{v} is an array of one element, so this goes through the list syntax and its quoting,
    // which differ from those of eq.
    EXPECT_EQ(numbers(f.mine().in("note_number", Record{v}).execute()), std::multiset<std::string>{v})
        << "in " << v;
    EXPECT_EQ(numbers(f.mine().not_in("note_number", Record{v}).execute()), others) << "not in " << v;
    // single() gives the row as an object, so the field is read without an index.
    Record one = f.mine().eq("note_number", v).single().execute();
    EXPECT_EQ(one["note_number"], v) << "single " << v;
  }
  Record list = Record::array();
  for (const auto& v : kValues) list.push_back(v);
  EXPECT_EQ(numbers(f.mine().in("note_number", list).execute()), all);
  // The edge cases of the list operators: excluding every value leaves nothing, an empty list
  // matches nothing with in, and an empty list excludes nothing with not_in.
  EXPECT_TRUE(f.mine().not_in("note_number", list).execute().empty());
  EXPECT_TRUE(f.mine().in("note_number", Record::array()).execute().empty());
  EXPECT_EQ(numbers(f.mine().not_in("note_number", Record::array()).execute()), all);
}

TEST(QueryIT, NullsTimestampsOrderRangeLimitAndCardinality) {
  TARNWICK_REQUIRE_BACKEND();
  Fixture f;
  const auto n = kValues.size();
  // gte with a "+00:00" offset: the plus must reach the server as a plus.
  auto hour_ago = tarnwick::iso_utc(tarnwick::now_utc() - std::chrono::hours(1));
  auto in_an_hour = tarnwick::iso_utc(tarnwick::now_utc() + std::chrono::hours(1));
  // In a query string an unescaped plus is decoded as a space. Without a plus in the text, the gte
  // check below would pass without testing that.
  ASSERT_NE(hour_ago.find("+00:00"), std::string::npos);
  // An hour on either side leaves room for the test and the server clocks to differ.
  EXPECT_EQ(f.mine().gte("created_at", hour_ago).execute().size(), n);
  EXPECT_TRUE(f.mine().gte("created_at", in_an_hour).execute().empty());
  // The fixture never sets this column, so all of its rows count as null and none as not null.
  EXPECT_EQ(f.mine().is("api_submission_error", nullptr).execute().size(), n);
  EXPECT_TRUE(f.mine().is_not_null("api_submission_error").execute().empty());

  Record sorted = f.mine().order("note_number").execute();
  Record desc = f.mine().order("note_number", true).execute();
  ASSERT_EQ(sorted.size(), n);
  // Compares the two directions with each other, not with a fixed order, so the test does not
  // depend on the database's collation. With 5 rows, sorted[0] must equal desc[4].
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(sorted[i]["note_number"], desc[n - 1 - i]["note_number"]);
  // Both ends of the range are inclusive and count from zero: 2 to 4 gives the rows at 2, 3 and 4,
  // hence three.
  Record page = f.mine().order("note_number").range(2, 4).execute();
  ASSERT_EQ(page.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page[i]["note_number"], sorted[2 + i]["note_number"]);
  EXPECT_EQ(f.mine().order("note_number").limit(5).execute().size(), 5u);

  // maybe_single() accepts no row and gives null, but still refuses several. single() refuses no
  // row as well, as the checks below show.
  EXPECT_TRUE(f.mine().eq("note_number", "no such note").maybe_single().execute().is_null());
  EXPECT_EQ(f.mine().eq("note_number", "plain").maybe_single().execute()["note_number"], "plain");
  try {
    f.mine().maybe_single().execute();
    ADD_FAILURE() << "several rows accepted";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.status(), 406);
  }
  try {
    f.mine().eq("note_number", "no such note").single().execute();
    ADD_FAILURE() << "no row accepted";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.status(), 406);
    EXPECT_EQ(e.code(), "PGRST116");
  }
}

TEST(QueryIT, WritesGiveBackTheRows) {
  TARNWICK_REQUIRE_BACKEND();
  Fixture f;
  Record updated = f.client->table("wtn_notes")
                       .update(Record{{"dwt_status", "pending_resubmission"}})
                       .eq("dwt_id", f.tag)
                       .in("note_number", Record{"comma,inside", "quote\"inside"})
                       .execute();
  EXPECT_EQ(numbers(updated), (std::multiset<std::string>{"comma,inside", "quote\"inside"}));
  for (const auto& r : updated) EXPECT_EQ(r["dwt_status"], "pending_resubmission");
  // Unescaped, this value would end at the ampersand and the rest would be read as a second filter
  // on a column b.
  Record deleted =
      f.client->table("wtn_notes").delete_().eq("dwt_id", f.tag).eq("note_number", "a&b=eq.c").execute();
  EXPECT_EQ(numbers(deleted), std::multiset<std::string>{"a&b=eq.c"});
  // One row fewer proves that the delete took only its match and that the update removed nothing.
  EXPECT_EQ(f.mine().execute().size(), kValues.size() - 1);
  // A refused write comes back with the backend's message.
  try {
    // The client stays signed in as the fixture's account while the row names another user, so the
    // backend has to refuse it.
    f.client->table("wtn_notes")
        .insert(Record{{"user_id", ts::create_account().user_id}, {"note_number", "x"}})
        .execute();
    ADD_FAILURE() << "insert into another account accepted";
  } catch (const BackendError& e) {
    EXPECT_GE(e.status(), 400);
    EXPECT_FALSE(e.message().empty());
  }
}

TEST(QueryIT, RpcWithNamedParameters) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto client = it::new_client();
  client->sign_in_with_password(acct.email, acct.password);
  // The same arguments twice must give different numbers, so the function cannot simply compute
  // its answer from the user id.
  Record a = client->rpc("generate_user_docket_number", Record{{"p_user_id", acct.user_id}});
  Record b = client->rpc("generate_user_docket_number", Record{{"p_user_id", acct.user_id}});
  ASSERT_TRUE(a.is_string()) << a.dump();
  ASSERT_TRUE(b.is_string()) << b.dump();
  EXPECT_NE(a, b);
  // The prefix holds a quote, a comma, brackets and double quotes, and must come back unchanged
  // inside the number.
  Record note = client->rpc("generate_unique_note_number",
                            Record{{"p_user_id", acct.user_id}, {"p_prefix_text", "O'B,(\"X\")"}});
  ASSERT_TRUE(note.is_string()) << note.dump();
  EXPECT_NE(note.get<std::string>().find("O'B,(\"X\")"), std::string::npos) << note.dump();
  // The function's own refusal comes back with its message.
  try {
    client->rpc("generate_unique_note_number",
                Record{{"p_user_id", acct.user_id}, {"p_prefix_text", "has space"}});
    ADD_FAILURE() << "refusal not reported";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.status(), 400) << e.what();
    EXPECT_FALSE(e.message().empty());
  }
}
