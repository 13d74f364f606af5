// The Import queue against the local backend.
#include <map>
#include <set>

#include "data/staging.h"
#include "it_data.h"

using namespace dit;
using namespace tarnwick;

// Rows enter the import queue by SQL or insert_staged, the data layer lists, updates, assigns or
// deletes them, and the outcome is read back. The check uses plain SQL where the list would not
// show enough, since it leaves out imported and processed rows. Each test makes its own owner, so
// exact counts hold whatever other tests have stored. Seat users work on the same queue as their
// owner, while another account's rows stay out of it.
TEST(StagingIt, ListsTheNewest300WaitingRows) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // 350 staged rows, row_number 1 the newest.
  sql("insert into public.wtn_import_staging (user_id, primary_admin_id, status, validation_status, "
      "mapped_data, "
      "row_number, created_at) "
      "select $1::uuid, $1::uuid, 'staged', 'valid', '{}'::jsonb, g, now() - make_interval(secs => g) "
      "from generate_series(1, 350) g",
      {owner.id()});
  // With no limit given, 300 of the 350 rows come back.
  Record rows = fetch_staged_records(owner.c());
  ASSERT_EQ(rows.size(), 300u);
  // Row g is g seconds old, so newest first means index 0 holds 1 and index 299 holds 300; rows
  // 301 to 350 are cut off.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i]["row_number"], static_cast<int>(i + 1));
  EXPECT_EQ(rows[0].size(), 12u);  // exactly the listed columns
  // The third argument is the limit.
  EXPECT_EQ(fetch_staged_records(owner.c(), "", 10).size(), 10u);
}

TEST(StagingIt, OnlyStagedAndApprovedRowsAreListed) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  std::map<std::string, std::string> by_status;
  for (const char* s : {"staged", "approved", "imported", "processed"})
    by_status[s] = insert_staged({owner.id(), owner.id(), s});
  // A set, because this test is about which rows are listed and not their order.
  std::set<std::string> listed;
  for (const auto& r : fetch_staged_records(owner.c())) listed.insert(r["id"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{by_status["staged"], by_status["approved"]}));
}

// The three rows differ in who wrote them and in whether the admin id is filled in. Owner and seat
// user must see the same list.
TEST(StagingIt, SeatUsersRowsAreListedForTheWholeAccount) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  const std::string by_owner = insert_staged({owner.id(), owner.id(), "staged", "valid", {}, {}, 3});
  const std::string by_seat = insert_staged({seat.id(), owner.id(), "staged", "valid", {}, {}, 2});
  // Written by the companion web application: only the owner's id, no admin id.
  const std::string by_web = insert_staged({owner.id(), std::nullopt, "staged", "valid", {}, {}, 1});
  // Inserted with 3, 2, 1 as last argument and expected back as 1, 2, 3. A vector keeps the order
  // part of the check.
  const std::vector<std::string> expected{by_web, by_seat, by_owner};
  EXPECT_EQ(texts(fetch_staged_records(owner.c()), "id"), expected);
  EXPECT_EQ(texts(fetch_staged_records(seat.c()), "id"), expected);
}

// The row starts out invalid with an empty name and a zero weight, so the new mapping and status
// can only come from the update.
TEST(StagingIt, UpdateReplacesTheMappingAndStamps) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  const std::string id =
      insert_staged({owner.id(), owner.id(), "staged", "invalid", {{"company_name", ""}, {"net_weight", 0}}});
  const Record mapped = {{"company_name", "Acme"}, {"net_weight", 1200.5}};
  update_staged_record(owner.c(), id, mapped, "valid", Record::array());
  Record row = fetch_staged_records(owner.c())[0];
  // jsonb keeps its own key order.
  EXPECT_EQ(nlohmann::json::parse(row["mapped_data"].dump()), nlohmann::json::parse(mapped.dump()));
  EXPECT_EQ(row["validation_status"], "valid");
  // An empty error list is stored as an empty array, not as null.
  EXPECT_EQ(row["validation_errors"], Record::array());
  // The database compares its own clock with its own stamp, so the test machine's clock plays no
  // part.
  EXPECT_EQ(
      sql_value("select (updated_at > now() - interval '1 minute')::text from public.wtn_import_staging "
                "where id = $1::uuid",
                {id}),
      "true");
}

// Passes a list of 300 ids through both the assign and the delete call. However the rows are sent,
// they must share one time of assignment.
TEST(StagingIt, AssigningThreeHundredRowsGoesThroughWithOneTimestamp) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  Record rows =
      sql("insert into public.wtn_import_staging (user_id, primary_admin_id, status, mapped_data) "
          "select $1::uuid, $1::uuid, 'staged', '{}'::jsonb from generate_series(1, 300) "
          "returning id::text",
          {owner.id()});
  Record ids = Record::array();
  for (auto& r : rows) ids.push_back(r["id"]);
  const std::string tmpl = sql_value(
      "insert into public.wtn_import_templates (user_id, primary_admin_id, name) values ($1::uuid, $1::uuid, "
      "'T') "
      "returning id::text",
      {owner.id()});
  assign_template(owner.c(), ids, tmpl);
  // Reads as rows/stamps. If groups of rows were stamped separately, three groups would give
  // 300/3; with no stamp at all it would be 300/0, since count(distinct) skips nulls.
  EXPECT_EQ(sql_value("select count(*)::text || '/' || count(distinct template_applied_at)::text "
                      "from public.wtn_import_staging where user_id = $1::uuid and template_id = $2::uuid",
                      {owner.id(), tmpl}),
            "300/1");
  delete_staged_records(owner.c(), ids);
  EXPECT_EQ(sql_value("select count(*)::text from public.wtn_import_staging where user_id = $1::uuid",
                      {owner.id()}),
            "0");
}

// T1 gets r1 and r3, T2 gets r2, and r4 is left out of the assignments to show that it stays
// untouched.
TEST(StagingIt, BulkAssignGroupsByTemplateWithOneTimestamp) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  auto make_template = [&](const std::string& name) {
    return sql_value(
        "insert into public.wtn_import_templates (user_id, primary_admin_id, name) values ($1::uuid, "
        "$1::uuid, $2) "
        "returning id::text",
        {owner.id(), name});
  };
  const std::string t1 = make_template("T1"), t2 = make_template("T2");
  const std::string r1 = insert_staged({owner.id(), owner.id()}),
                    r2 = insert_staged({owner.id(), owner.id()}),
                    r3 = insert_staged({owner.id(), owner.id()}),
                    r4 = insert_staged({owner.id(), owner.id()});
  bulk_assign_templates(owner.c(), TemplateAssignments{{r1, t1}, {r2, t2}, {r3, t1}});
  // Nulls become '-', because reading a JSON null as a string would throw.
  Record got =
      sql("select id::text as id, coalesce(template_id::text, '-') as t, coalesce(template_applied_at::text, "
          "'-') as at "
          "from public.wtn_import_staging where user_id = $1::uuid",
          {owner.id()});
  std::map<std::string, std::string> tmpl_of;
  std::set<std::string> stamps;
  for (auto& r : got) {
    tmpl_of[r["id"].get<std::string>()] = r["t"].get<std::string>();
    // Skips r4, whose '-' would otherwise count as a second stamp.
    if (r["t"] != "-") stamps.insert(r["at"].get<std::string>());
  }
  EXPECT_EQ(tmpl_of[r1], t1);
  EXPECT_EQ(tmpl_of[r2], t2);
  EXPECT_EQ(tmpl_of[r3], t1);
  EXPECT_EQ(tmpl_of[r4], "-");
  // One stamp across both templates: taking the time per template would give 2.
  EXPECT_EQ(stamps.size(), 1u);
}

// A row is deleted only if it is invalid and still waiting. Five of the seven rows are invalid;
// two of those are done and one belongs to another account, which leaves two to delete.
TEST(StagingIt, InvalidRowDeleteKeepsValidAndDoneRowsAndCounts) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  const std::string valid = insert_staged({owner.id(), owner.id(), "staged", "valid"});
  const std::string invalid_staged = insert_staged({owner.id(), owner.id(), "staged", "invalid"});
  // Covers two conditions at once: the approved status, and a row written by a seat user but
  // removed by the owner.
  const std::string invalid_by_seat = insert_staged({seat.id(), owner.id(), "approved", "invalid"});
  const std::string invalid_imported = insert_staged({owner.id(), owner.id(), "imported", "invalid"});
  const std::string invalid_processed = insert_staged({owner.id(), owner.id(), "processed", "invalid"});
  // Warnings do not make a row invalid, so this one must stay.
  const std::string warnings = insert_staged({owner.id(), owner.id(), "staged", "warnings"});
  User other = new_owner();
  const std::string others_invalid = insert_staged({other.id(), other.id(), "staged", "invalid"});

  EXPECT_EQ(delete_staged_invalid_records(owner.c()), 2);
  // Read across all three users by SQL, as the other account's row must be seen to survive.
  Record left =
      sql("select id::text as id from public.wtn_import_staging where user_id in ($1::uuid, $2::uuid, "
          "$3::uuid)",
          {owner.id(), seat.id(), other.id()});
  std::set<std::string> remaining;
  for (auto& r : left) remaining.insert(r["id"].get<std::string>());
  EXPECT_EQ(remaining,
            (std::set<std::string>{valid, invalid_imported, invalid_processed, warnings, others_invalid}));
  // With nothing left to delete the call returns 0 and does not fail.
  EXPECT_EQ(delete_staged_invalid_records(owner.c()), 0);
}

// An id passed to the list call must be treated as one value, even with commas, brackets or quotes
// in it.
TEST(StagingIt, AnIdThatLooksLikeAFilterMatchesNothing) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  insert_staged({owner.id(), owner.id()});
  // Makes sure there is a row that a broken filter could return.
  ASSERT_EQ(fetch_staged_records(owner.c()).size(), 1u);
  // Unquoted, the second half would be a condition of its own that every row meets.
  for (const std::string& hostile : {owner.id() + ",user_id.neq.00000000-0000-4000-8000-000000000000",
                                     std::string("x)"), std::string("\"")}) {
    // Adds the current string to a failure message, since all three share the same checks.
    SCOPED_TRACE(hostile);
    try {
      EXPECT_EQ(fetch_staged_records(owner.c(), hostile), Record::array());
    } catch (const BackendError& e) {
      // The backend may refuse the text as a bad request, but any other error status fails the
      // test.
      EXPECT_EQ(e.status(), 400) << e.what();
    }
  }
}
