// Row level security as the data layer meets it: account B, naming account
// A's ids outright, can neither read nor change A's rows.
#include "data/dwt_data.h"
#include "data/movements_data.h"
#include "data/pick_lists.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "it_data.h"
#include "templates/template_record.h"

using namespace dit;
using namespace tarnwick;

namespace {

// Each test sets two new accounts against each other. AccountA fills A's account in its
// constructor, partly through the data layer and partly by direct SQL, and keeps the ids as text
// so that B's calls can name them. B's reads must come back empty, B's writes must leave the
// fingerprint from snapshot() unchanged, and a processing run by B over A's rows must fail on both
// of them. A's own reads are checked as well, so an empty answer to B means a refusal and not
// missing data.
struct AccountA {
  User user = new_owner();
  std::string customer, vehicle, waste, tmpl, ticket, note, docket, staged, invalid;
  AccountA() {
    create_customer(user.c(), "A Customer");
    // The account is new, so its list holds just the row created above and [0] is that row.
    customer = fetch_customers(user.c())[0]["id"];
    create_vehicle(user.c(), "aaa 111");
    vehicle = fetch_vehicles(user.c())[0]["id"];
    create_waste(user.c(), "A Waste");
    waste = fetch_wastes(user.c())[0]["id"];
    // The ticket comes before the template, which stores its id in season_ticket_id.
    ticket = insert_note({user.id(), "season_ticket", "complete"});
    note = insert_note({user.id()});
    Record t = new_template();
    t["name"] = "A Template";
    t["wtn_type"] = "season_ticket_docket";
    t["season_ticket_id"] = ticket;
    create_import_template(user.c(), t);
    tmpl = fetch_all_import_templates(user.c())[0]["id"];
    docket = sql_value(
        "insert into public.tw_dockets (docket_number, user_id, primary_admin_id, date_in) "
        "values ('1', $1::uuid, $1::uuid, now()::timestamp) returning id::text",
        {user.id()});
    // These two queued rows are what the later counts of 2 rest on: one valid with a template, one
    // invalid without.
    staged = insert_staged({user.id(), user.id(), "staged", "valid", {{"company_name", "A Co"}}, tmpl});
    invalid = insert_staged({user.id(), user.id(), "staged", "invalid"});
    sql("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'a-code')", {user.id()});
    // Gives the run log a row of A's, so that B's empty read of it means something.
    sql("insert into public.tw_auto_dwt_log (admin_id) values ($1::uuid)", {user.id()});
  }
  // A fingerprint of every row A owns, to compare before and after B's attempts.
  std::string snapshot() const {
    // Each row is turned into text whole, so a change in any column, a lost row or an added one
    // alters the hash. Sorting by that text keeps the hash independent of the order in which the
    // database returns rows. Pick lists and credentials are found by user_id, the other tables by
    // primary_admin_id.
    return sql_value(
        "select md5(string_agg(t, '|' order by t)) from ("
        " select row(c.*)::text as t from public.wtn_pick_list_customers_v2 c where user_id = $1::uuid"
        " union all select row(v.*)::text from public.wtn_pick_list_vehicles v where user_id = $1::uuid"
        " union all select row(w.*)::text from public.wtn_pick_list_wastes w where user_id = $1::uuid"
        " union all select row(n.*)::text from public.wtn_notes n where primary_admin_id = $1::uuid"
        " union all select row(d.*)::text from public.tw_dockets d where primary_admin_id = $1::uuid"
        " union all select row(t.*)::text from public.wtn_import_templates t where primary_admin_id = "
        "$1::uuid"
        " union all select row(s.*)::text from public.wtn_import_staging s where primary_admin_id = $1::uuid"
        " union all select row(k.*)::text from public.dwt_credentials k where user_id = $1::uuid) x",
        {user.id()});
  }
};

}  // namespace

TEST(RlsIt, AnotherAccountReadsNothingOfA) {
  TARNWICK_REQUIRE_BACKEND();
  AccountA a;
  User b = new_owner();
  const std::string A = a.user.id();
  // A sees its own rows (so the reads below are not empty by accident).
  ASSERT_EQ(fetch_customers(a.user.c()).size(), 1u);
  ASSERT_EQ(fetch_staged_records(a.user.c()).size(), 2u);
  ASSERT_EQ(fetch_movement_dockets(a.user.c()).size(), 1u);
  // Even A gets the marker back, not the 'a-code' stored by the constructor.
  ASSERT_EQ(fetch_dwt_credentials(a.user.c()), kDwtCredentialsMarker);

  // The lambdas capture by reference and run in the loop below, while both accounts are still in
  // scope. The name labels a failure.
  const std::vector<std::pair<const char*, std::function<Record()>>> reads = {
      {"customers", [&] { return fetch_customers(b.c(), A); }},
      {"vehicles", [&] { return fetch_vehicles(b.c(), A); }},
      {"wastes", [&] { return fetch_wastes(b.c(), A); }},
      {"staged", [&] { return fetch_staged_records(b.c(), A); }},
      {"all templates", [&] { return fetch_all_import_templates(b.c(), A); }},
      {"full templates", [&] { return fetch_import_templates_full(b.c(), A); }},
      {"season tickets", [&] { return fetch_season_tickets(b.c(), A); }},
      {"movement notes", [&] { return fetch_movement_wtns(b.c(), A); }},
      {"movement dockets", [&] { return fetch_movement_dockets(b.c(), A); }},
      {"dwt notes", [&] { return fetch_dwt_wtns(b.c(), A); }},
      {"dwt dockets", [&] { return fetch_dwt_dockets(b.c(), A); }},
      {"run log", [&] { return fetch_dwt_log(b.c(), A); }},
  };
  // Compared with an empty array, so null fails here just as a leaked row does.
  for (const auto& [name, read] : reads) EXPECT_EQ(read(), Record::array()) << name;
  // Credentials are a single value and not a list, so nothing found is null.
  EXPECT_TRUE(fetch_dwt_credentials(b.c(), A).is_null());
  // B's own lists stay B's.
  EXPECT_TRUE(fetch_customers(b.c()).empty());
}

TEST(RlsIt, AnotherAccountChangesNothingOfA) {
  TARNWICK_REQUIRE_BACKEND();
  AccountA a;
  User b = new_owner();
  const std::string A = a.user.id();
  const std::string before = a.snapshot();
  // Without this, a blank fingerprint before and after would pass as unchanged.
  ASSERT_FALSE(before.empty());

  // Each attempt either fails or reaches no row; none may change A's data.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"update customer", [&] { update_customer(b.c(), a.customer, "Taken"); }},
      {"delete customer", [&] { delete_customer(b.c(), a.customer); }},
      {"update vehicle", [&] { update_vehicle(b.c(), a.vehicle, "bbb 222"); }},
      {"delete vehicle", [&] { delete_vehicle(b.c(), a.vehicle); }},
      {"update waste", [&] { update_waste(b.c(), a.waste, "Taken"); }},
      {"delete waste", [&] { delete_waste(b.c(), a.waste); }},
      {"update staged",
       [&] { update_staged_record(b.c(), a.staged, Record::object(), "invalid", Record::array()); }},
      {"assign", [&] { assign_template(b.c(), Record::array({a.staged}), nullptr); }},
      {"bulk assign",
       [&] {
         // The row already carries this template, so template_id would look the same after a hit.
         // The new template_applied_at is what would change the fingerprint.
         bulk_assign_templates(b.c(), TemplateAssignments{{a.staged, a.tmpl}});
       }},
      {"delete staged",
       [&] {
         // Names both queued rows, so a delete that reached just one of them would still show.
         delete_staged_records(b.c(), Record::array({a.staged, a.invalid}));
       }},
      {"delete invalid", [&] { EXPECT_EQ(delete_staged_invalid_records(b.c(), A), 0); }},
      {"update template",
       [&] {
         update_import_template(b.c(), a.tmpl, Record{{"name", "Taken"}});
       }},
      {"deactivate template", [&] { set_import_template_active(b.c(), a.tmpl, false); }},
      {"delete template", [&] { delete_import_template(b.c(), a.tmpl); }},
      {"count usage", [&] { _increment_template_usage(b.c(), a.tmpl); }},
      {"flag note", [&] { flag_dwt_resubmit(b.c(), a.note, "wtn"); }},
      {"flag docket", [&] { flag_dwt_resubmit(b.c(), a.docket, "docket"); }},
  };
  // The attempts share one set of rows and one fingerprint. If a write gets through, the later
  // ones report a difference too, so the first name reported is the one to look at.
  for (const auto& [name, write] : writes) {
    // Only a backend error counts as a refusal; another exception ends the test as a failure.
    try {
      write();
    } catch (const BackendError&) {
      // A refusal is as good as no row reached.
    }
    EXPECT_EQ(a.snapshot(), before) << name;
  }
}

TEST(RlsIt, ProcessingAnotherAccountsRowsFailsEveryRowAndLeavesThemQueued) {
  TARNWICK_REQUIRE_BACKEND();
  AccountA a;
  User b = new_owner();
  // B holds A's rows and templates as A loaded them.
  Record records = fetch_staged_records(a.user.c());
  Record templates = fetch_import_templates_full(a.user.c());
  // Leaves out a.staged to prove that it was among the two rows loaded: 2 - 1 = 1. The processing
  // call below still gets both rows.
  Record plain = Record::array();
  for (auto& r : records)
    if (r["id"] != a.staged) plain.push_back(r);
  ASSERT_EQ(plain.size(), 1u);
  // The client and the profile are B's while rows and templates are A's, so the run gets past
  // loading and meets the row rules when it works on the rows.
  Record res = process_staged_records(b.c(), records, templates, fetch_own_profile(b.c()));
  EXPECT_EQ(res["fail_count"], 2);
  EXPECT_EQ(res["wtn_count"], 0);
  EXPECT_EQ(res["docket_count"], 0);
  // Both rows must still be waiting. Their statuses are equal, so string_agg needs no order.
  EXPECT_EQ(
      sql_value(
          "select string_agg(status, ',') from public.wtn_import_staging where primary_admin_id = $1::uuid",
          {a.user.id()}),
      "staged,staged");
  // A's season ticket was not linked to anything of B's.
  EXPECT_EQ(
      sql_value(
          "select coalesce(generated_docket_number, '<null>') from public.wtn_notes where id = $1::uuid",
          {a.ticket}),
      "<null>");
  // No docket may be left under B's account either, even though the run was B's.
  EXPECT_EQ(
      sql_value("select count(*)::text from public.tw_dockets where primary_admin_id = $1::uuid", {b.id()}),
      "0");
}
