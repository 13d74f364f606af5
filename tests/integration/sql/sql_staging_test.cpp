// One staged row per ticket per account, held by the database: who may repeat
// a ticket and who may not, the mark that existing duplicates carry, and the
// migration itself over a table that already holds duplicates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts_test_base.h"

namespace tarnwick::sqltest {
namespace {

constexpr const char* kUnique = "23505";
const std::vector<Oid> kTwoUuids = {kUuidOid, kUuidOid};

// Inserts one staged row as `actor` with that owner id and mapped_data.
Result stage(Db& db, const std::string& actor, const std::optional<std::string>& admin,
             const std::string& mapped) {
  return db.as_user(actor,
                    "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data) "
                    "values ($1, $2, 'staged', $3::jsonb) returning id",
                    {actor, admin, mapped}, {kUuidOid, kUuidOid, 0});
}

std::string ticket(const std::string& t) { return R"({"ticket_id": ")" + t + R"("})"; }

class SqlStaging : public AccountsTest {};

TEST_F(SqlStaging, ASecondRowWithATicketOfTheAccountIsRefusedOthersAreNot) {
  struct Case {
    const char* name;
    // first row: (actor, owner id), second row the same
    int first_actor, second_actor;  // 0 owner, 1 seat, 2 other account
    bool first_null_admin;          // written by another client (no primary_admin_id)
    std::string first_mapped, second_mapped;
    bool refused;
  };
  const std::string t = "T-" + random_suffix();
  const Case cases[] = {
      {"same owner, same ticket", 0, 0, false, ticket(t + "a"), ticket(t + "a"), true},
      {"a seat repeats the owner's ticket", 0, 1, false, ticket(t + "b"), ticket(t + "b"), true},
      {"an owner row without primary_admin_id counts as the owner's", 0, 1, true, ticket(t + "c"),
       ticket(t + "c"), true},
      {"another account may use the ticket", 0, 2, false, ticket(t + "d"), ticket(t + "d"), false},
      {"the comparison is exact (case)", 0, 0, false, ticket(t + "e"), ticket(t + "E"), false},
      {"no ticket twice", 0, 0, false, "{}", "{}", false},
      {"an empty ticket twice", 0, 0, false, ticket(""), ticket(""), false},
      {"a blank ticket twice", 0, 0, false, ticket("  "), ticket("  "), false},
      {"a null mapped_data twice", 0, 0, false, "null", "null", false},
  };
  const std::string actors[] = {owner, seat, other};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto admin_of = [&](int actor, bool) -> std::optional<std::string> { return actor == 2 ? other : owner; };
    const Result a = c.first_null_admin
                         ? db.try_exec(
                               "insert into public.wtn_import_staging (user_id, status, mapped_data) "
                               "values ($1::uuid, 'staged', $2::jsonb)",
                               {actors[c.first_actor], c.first_mapped})
                         : stage(db, actors[c.first_actor], admin_of(c.first_actor, false), c.first_mapped);
    ASSERT_TRUE(a.ok) << a.message;
    const Result b = stage(db, actors[c.second_actor], admin_of(c.second_actor, false), c.second_mapped);
    if (c.refused) {
      EXPECT_FALSE(b.ok);
      EXPECT_EQ(b.sqlstate, kUnique) << b.message;
    } else {
      EXPECT_TRUE(b.ok) << b.message;
    }
  }
}

TEST_F(SqlStaging, TheDuplicateMarkCannotBeSetOrChangedThroughTheApi) {
  const std::string t = "M-" + random_suffix();
  const std::string kept = stage(db, owner, owner, ticket(t)).scalar();
  ASSERT_FALSE(kept.empty());
  // An insert that brings its own mark is still the second row of the ticket.
  const Result marked =
      db.as_user(owner,
                 "insert into public.wtn_import_staging (user_id, primary_admin_id, status, "
                 "mapped_data, duplicate_of) values ($1, $1, 'staged', $2::jsonb, $3) "
                 "returning id",
                 {owner, ticket(t), kept}, {kUuidOid, 0, kUuidOid});
  EXPECT_EQ(marked.sqlstate, kUnique) << marked.message;

  // Marking the kept row (to free its ticket) changes nothing.
  const Result upd = db.as_user(owner, "update public.wtn_import_staging set duplicate_of = id where id = $1",
                                {kept}, {kUuidOid});
  ASSERT_TRUE(upd.ok) << upd.message;
  EXPECT_EQ(
      db.exec("select coalesce(duplicate_of::text, '') from public.wtn_import_staging where id = $1", {kept})
          .scalar(),
      "");
  EXPECT_EQ(stage(db, owner, owner, ticket(t)).sqlstate, kUnique);

  // Editing a row onto a ticket the account holds is refused too; elsewhere it is not.
  const std::string second = stage(db, owner, owner, ticket(t + "-2")).scalar();
  const Result onto =
      db.as_user(owner, "update public.wtn_import_staging set mapped_data = $2::jsonb where id = $1",
                 {second, ticket(t)}, {kUuidOid, 0});
  EXPECT_EQ(onto.sqlstate, kUnique) << onto.message;
  const Result status = db.as_user(
      owner, "update public.wtn_import_staging set status = 'imported' where id = $1", {kept}, {kUuidOid});
  EXPECT_TRUE(status.ok) << status.message;
}

std::string read_migration() {
  std::ifstream in(TW_MIGRATION_FILE, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The migration over a table that already holds the same ticket three times in
// one account (and once in another): it applies, the oldest row stays unmarked,
// the later ones name it, and the index holds from then on. All in one
// transaction that is rolled back, so the shared database is left as it was.
TEST_F(SqlStaging, TheMigrationAppliesOverExistingDuplicatesAndKeepsTheOldest) {
  const std::string script = read_migration();
  ASSERT_FALSE(script.empty()) << TW_MIGRATION_FILE;
  const std::string t = "X-" + random_suffix();
  db.exec("begin");
  struct Rollback {
    Db& db;
    ~Rollback() { db.try_exec("rollback"); }
  } rollback{db};
  // The state before the migration: no index, no mark, duplicates.
  db.exec("drop index public.wtn_import_staging_one_per_ticket");
  db.exec("drop trigger wtn_import_staging_duplicate_mark on public.wtn_import_staging");
  auto insert = [&](const std::string& user, const std::optional<std::string>& admin,
                    const std::string& mapped, const std::string& age) {
    return db
        .exec(
            "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data, "
            "created_at) "
            "values ($1::uuid, $2::uuid, 'staged', $3::jsonb, now() - $4::interval) returning id",
            {user, admin, mapped, age})
        .scalar();
  };
  const std::string second = insert(seat, owner, ticket(t), "2 days");
  const std::string oldest = insert(owner, std::nullopt, ticket(t), "3 days");
  const std::string third = insert(owner, owner, ticket(t), "1 day");
  const std::string elsewhere = insert(other, other, ticket(t), "1 day");
  const std::string no_ticket_a = insert(owner, owner, "{}", "1 day");
  const std::string no_ticket_b = insert(owner, owner, "{}", "1 day");
  db.exec("alter table public.wtn_import_staging drop column duplicate_of");

  const Result applied = db.try_script(script);
  ASSERT_TRUE(applied.ok) << applied.sqlstate << " " << applied.message;

  auto mark_of = [&](const std::string& id) {
    return db
        .exec("select coalesce(duplicate_of::text, '') from public.wtn_import_staging where id = $1::uuid",
              {id})
        .scalar();
  };
  EXPECT_EQ(mark_of(oldest), "");
  EXPECT_EQ(mark_of(second), oldest);
  EXPECT_EQ(mark_of(third), oldest);
  EXPECT_EQ(mark_of(elsewhere), "");
  EXPECT_EQ(mark_of(no_ticket_a), "");
  EXPECT_EQ(mark_of(no_ticket_b), "");
  // Every row is still there with its data.
  EXPECT_EQ(
      db.exec("select count(*)::text from public.wtn_import_staging where mapped_data->>'ticket_id' = $1",
              {t})
          .scalar(),
      "4");

  // From now on the ticket cannot be staged again in that account.
  db.exec("savepoint again");
  const Result again = db.try_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data) "
      "values ($1::uuid, $1::uuid, 'staged', $2::jsonb)",
      {owner, ticket(t)});
  EXPECT_EQ(again.sqlstate, kUnique) << again.message;
  db.exec("rollback to savepoint again");

  // Applied a second time, it changes nothing and still succeeds.
  const Result twice = db.try_script(script);
  ASSERT_TRUE(twice.ok) << twice.sqlstate << " " << twice.message;
  EXPECT_EQ(mark_of(oldest), "");
  EXPECT_EQ(mark_of(third), oldest);
}

}  // namespace
}  // namespace tarnwick::sqltest
