// Row level security through HTTP: another account can neither read, change nor
// delete any row of account A, by any table, filter, embedding or function; a seat
// user works on the owner's rows; the anonymous key gets nothing.

#include <gtest/gtest.h>

#include "http_helpers.h"

namespace {

// A seeded row and the change another account will try on it. The id is kept as text so it can go
// into a URL filter and be searched for in a response body. patch_value is json because one
// column, records_found, takes the number 99 rather than a string.
struct Owned {
  std::string table, id, patch_column;
  json patch_value;
};

// One row of account A in every account table, made by the superuser.
std::vector<Owned> seed_account(const User& a) {
  const std::string id = a.id();
  // Runs an insert and hands back its id. Both at() calls throw when nothing is returned, so
  // failed seeding stops the test instead of leaving an empty id for later checks to search for.
  auto one = [](const std::string& sql, const std::vector<dt::SqlParam>& p) {
    return dt::sql_exec(sql, p).at(0).at("id").get<std::string>();
  };
  // The order is part of the contract: tests pick rows by index, with the customer at 0, the
  // season ticket note at 3 and the import template at 5. Add new tables after those. Keep one row
  // per table as well, because the snapshots are keyed by table name.
  std::vector<Owned> rows;
  const std::string cust =
      one("insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
          "values ($1::uuid, 'A customer') returning id::text",
          {id});
  rows.push_back({"wtn_pick_list_customers_v2", cust, "business_name", "taken"});
  rows.push_back(
      {"wtn_pick_list_vehicles",
       one("insert into public.wtn_pick_list_vehicles (user_id, vehicle_reg) values ($1::uuid, 'A1') "
           "returning id::text",
           {id}),
       "vehicle_reg", "TAKEN"});
  const std::string waste =
      one("insert into public.wtn_pick_list_wastes (user_id, waste_name) "
          "values ($1::uuid, 'A waste') returning id::text",
          {id});
  rows.push_back({"wtn_pick_list_wastes", waste, "waste_name", "taken"});
  // Inserted before the docket and the template, since both store this id as season_ticket_id.
  const std::string note =
      one("insert into public.wtn_notes (user_id, primary_admin_id, note_number, note_type, "
          "status) values ($1::uuid, $1::uuid, 'A-ST', 'season_ticket', 'complete') "
          "returning id::text",
          {id});
  rows.push_back({"wtn_notes", note, "dwt_status", "pending_resubmission"});
  rows.push_back(
      {"tw_dockets",
       one("insert into public.tw_dockets (user_id, primary_admin_id, docket_number, season_ticket_id) "
           "values ($1::uuid, $1::uuid, '1', $2::uuid) returning id::text",
           {id, note}),
       "dwt_status", "pending_resubmission"});
  rows.push_back(
      {"wtn_import_templates",
       one("insert into public.wtn_import_templates (user_id, primary_admin_id, name, producer_customer_id, "
           "waste_id, season_ticket_id) values ($1::uuid, $1::uuid, 'A template', $2::uuid, $3::uuid, "
           "$4::uuid) returning id::text",
           {id, cust, waste, note}),
       "name", "taken"});
  rows.push_back({"wtn_import_staging",
                  one("insert into public.wtn_import_staging (user_id, primary_admin_id, row_number) "
                      "values ($1::uuid, $1::uuid, 1) returning id::text",
                      {id}),
                  "status", "imported"});
  rows.push_back({"dwt_credentials",
                  one("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'A-SECRET') "
                      "returning id::text",
                      {id}),
                  "api_code", "taken"});
  rows.push_back({"tw_auto_dwt_log",
                  one("insert into public.tw_auto_dwt_log (admin_id, records_found) values ($1::uuid, 3) "
                      "returning id::text",
                      {id}),
                  "records_found", 99});
  // Nothing is inserted here: the profile is looked up by the user's own id, so the account id
  // serves as the row id.
  rows.push_back({"a_tw_profiles", id, "company_name", "taken"});
  return rows;
}

// Returns the whole row as JSON text, so a change to any column alters the string. A deleted row
// gives an empty string, which also differs from an earlier snapshot. The table name is joined
// into the SQL because a name cannot be a bound parameter; pass fixed names from the test code,
// not input.
std::string row_text(const std::string& table, const std::string& id) {
  const auto r =
      dt::sql_exec("select row_to_json(t)::text as j from public." + table + " t where id = $1::uuid", {id});
  return r.empty() ? "" : r[0]["j"].get<std::string>();
}

}  // namespace

TEST(Rls, AnotherAccountCanNeitherReadChangeNorDelete) {
  TARNWICK_REQUIRE_BACKEND();
  const User a = new_owner();
  const User b = new_owner();
  const std::vector<Owned> rows = seed_account(a);
  std::map<std::string, std::string> before;
  // Snapshot taken before B sends anything; the comparison after the loop depends on it.
  for (const auto& r : rows) before[r.table] = row_text(r.table, r.id);

  // Asks PostgREST to send back the rows a write touched. Without it a successful write has no
  // body, and searching the body for A's id would prove nothing.
  const dt::HeaderList rep = {{"Prefer", "return=representation"}};
  for (const auto& r : rows) {
    const std::string base = "/rest/v1/" + r.table;
    // Each filter would match A's row if the policy did not hide it: by id, no filter, an
    // or-group, an in-list and a not-null test.
    for (const std::string& q : std::vector<std::string>{
             "?id=eq." + r.id, "?select=*", "?or=" + enc("(id.eq." + r.id + ",id.is.null)"),
             "?id=in.(" + r.id + ")", "?id=not.is.null&limit=1000"}) {
      const auto got = api("GET", base + q, b.token);
      // Both answers are refusals. Row security filters hidden rows out silently, giving 200
      // without them, while a missing table privilege gives 403.
      EXPECT_TRUE(got.status == 200 || got.status == 403) << r.table << q << ": " << got.status;
      EXPECT_EQ(got.body.find(r.id), std::string::npos) << r.table << q << " leaked A's row";
      EXPECT_EQ(got.body.find("A-SECRET"), std::string::npos) << r.table << q;
    }
    // An update aimed at a hidden row matches nothing and can still answer 200, so the status
    // alone does not show that A's row was spared. The returned body and the later snapshot
    // comparison do.
    const auto patch =
        api("PATCH", base + "?id=eq." + r.id, b.token, json{{r.patch_column, r.patch_value}}.dump(), rep);
    EXPECT_TRUE(patch.status == 200 || patch.status == 403)
        << r.table << " patch: " << patch.status << patch.body;
    EXPECT_EQ(patch.body.find(r.id), std::string::npos) << r.table;
    const auto del = api("DELETE", base + "?id=eq." + r.id, b.token, "", rep);
    EXPECT_TRUE(del.status == 200 || del.status == 403) << r.table << " delete: " << del.status << del.body;
    EXPECT_EQ(del.body.find(r.id), std::string::npos) << r.table;
    // Unfiltered changes reach only B's own rows (none here).
    api("PATCH", base, b.token, json{{r.patch_column, r.patch_value}}.dump());
    api("DELETE", base, b.token);
  }
  // Reads past the policies, so it also catches damage that B's responses did not reveal,
  // including from the unfiltered PATCH and DELETE whose results are not checked above.
  for (const auto& r : rows) EXPECT_EQ(row_text(r.table, r.id), before[r.table]) << r.table << " changed";

  // Embedding cannot reach A's rows either: B cannot even link them.
  const std::string cust = rows[0].id, note = rows[3].id;
  // B names itself as owner, which leaves the reference to A's customer as the reason for refusal.
  // PostgREST reports a foreign key violation as 409, whereas a policy violation would be 403.
  const auto link = api(
      "POST", "/rest/v1/wtn_import_templates", b.token,
      json{
          {"user_id", b.id()}, {"primary_admin_id", b.id()}, {"name", "mine"}, {"producer_customer_id", cust}}
          .dump(),
      rep);
  EXPECT_EQ(link.status, 409) << link.body;
  const auto docket =
      api("POST", "/rest/v1/tw_dockets", b.token,
          json{{"user_id", b.id()}, {"primary_admin_id", b.id()}, {"season_ticket_id", note}}.dump());
  EXPECT_EQ(docket.status, 409) << docket.body;
  // Embeds the note through season_ticket_id under the alias t. The id would appear in the body if
  // the docket above had been stored or the embedding had reached A's note.
  const auto emb = api("GET", "/rest/v1/tw_dockets?select=*,t:wtn_notes!season_ticket_id(*)", b.token);
  EXPECT_EQ(emb.body.find(note), std::string::npos);

  // Writing rows in A's name, or joining A's account, is refused.
  const auto forged = api("POST", "/rest/v1/wtn_pick_list_customers_v2", b.token,
                          json{{"user_id", a.id()}, {"business_name", "planted"}}.dump());
  EXPECT_EQ(forged.status, 403) << forged.body;
  const auto join = api("PATCH", "/rest/v1/a_tw_profiles?id=eq." + b.id(), b.token,
                        json{{"primary_admin_id", a.id()}}.dump());
  EXPECT_EQ(join.status, 403) << join.body;
  // Confirms in the database that B still belongs to no other account, whatever the response said.
  EXPECT_EQ(dt::sql_exec("select primary_admin_id from public.a_tw_profiles where id = $1::uuid",
                         {b.id()})[0]["primary_admin_id"],
            nullptr);

  // Functions check their arguments against the caller's account.
  const std::string tmpl = rows[5].id;
  struct Call {
    std::string fn;
    json args;
  } calls[] = {{"generate_unique_note_number", {{"p_user_id", a.id()}, {"p_prefix_text", "A"}}},
               {"generate_user_docket_number", {{"p_user_id", a.id()}}},
               {"increment_template_usage", {{"p_template_id", tmpl}}}};
  for (const auto& c : calls) {
    const auto r = api("POST", "/rest/v1/rpc/" + c.fn, b.token, c.args.dump());
    // The exact code may differ between functions, but it must be a 4xx: a 5xx would mean the call
    // broke rather than was refused.
    EXPECT_GE(r.status, 400) << c.fn << ": " << r.body;
    EXPECT_LT(r.status, 500) << c.fn << ": " << r.body;
  }
  // A usage count raised by the refused call would show here as a changed row.
  EXPECT_EQ(row_text("wtn_import_templates", tmpl), before["wtn_import_templates"]);
  const auto batch =
      api("POST", "/functions/v1/auto-dwt-submitter", b.token, json{{"forceUserId", a.id()}}.dump());
  EXPECT_EQ(batch.status, 403) << batch.body;
  EXPECT_EQ(row_text("wtn_notes", note), before["wtn_notes"]);
}

TEST(Rls, SeatUserWorksOnTheOwnersRows) {
  TARNWICK_REQUIRE_BACKEND();
  const User owner = new_owner();
  const User seat = new_seat(owner);
  const std::vector<Owned> rows = seed_account(owner);
  const std::string cust = rows[0].id;
  auto r = api("GET", "/rest/v1/wtn_pick_list_customers_v2?select=id,business_name&user_id=eq." + owner.id(),
               seat.token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The seeded account has one customer, and the assertion stops the test before element 0 is read
  // from an empty list.
  ASSERT_EQ(r.json().size(), 1u);
  EXPECT_EQ(r.json()[0]["id"], cust);
  r = api("PATCH", "/rest/v1/wtn_pick_list_customers_v2?id=eq." + cust, seat.token,
          json{{"postcode", "SEAT1"}}.dump(), {{"Prefer", "return=representation"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // at(0) throws if the update reached no row, a case that would still have answered 200.
  EXPECT_EQ(r.json().at(0)["postcode"], "SEAT1");
  // New pick-list rows carry the admin id; staged rows the seat's id and the admin id.
  insert(seat, "wtn_pick_list_wastes", json{{"user_id", owner.id()}, {"waste_name", "by seat"}});
  insert(seat, "wtn_import_staging", json{{"user_id", seat.id()}, {"primary_admin_id", owner.id()}});
  // Filtering on the name leaves out the waste that seeding made, so the count of 1 is the seat's
  // row alone.
  r = api("GET", "/rest/v1/wtn_pick_list_wastes?select=waste_name&waste_name=eq." + enc("by seat"),
          owner.token);
  EXPECT_EQ(r.json().size(), 1u);
  // The seeded staging row has the owner's user_id, so filtering by the seat's id isolates the new
  // one. The owner sees it through primary_admin_id.
  r = api("GET", "/rest/v1/wtn_import_staging?select=user_id&user_id=eq." + seat.id(), owner.token);
  EXPECT_EQ(r.json().size(), 1u);
  // The seat's own number calls work for the owner's account.
  r = api("POST", "/rest/v1/rpc/generate_user_docket_number", seat.token,
          json{{"p_user_id", owner.id()}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST(Rls, AnonymousKeyGetsNoRowsAndNoWrites) {
  TARNWICK_REQUIRE_BACKEND();
  const User a = new_owner();
  const std::vector<Owned> rows = seed_account(a);
  for (const auto& r : rows) {
    const auto got = api("GET", "/rest/v1/" + r.table + "?id=eq." + r.id, "");
    // The body is parsed only after a 200, since a 401 carries an error object instead of a row
    // list.
    EXPECT_TRUE(got.status == 401 || (got.status == 200 && got.json().empty()))
        << r.table << ": " << got.body;
    EXPECT_EQ(got.body.find(r.id), std::string::npos) << r.table;
    // The id is already taken, so an insert that got as far as the table would meet a conflict.
    // Expecting 401 shows it is stopped earlier, by access.
    const auto w = api("POST", "/rest/v1/" + r.table, "", json{{"id", r.id}}.dump());
    EXPECT_EQ(w.status, 401) << r.table << ": " << w.body;
    // Stricter than for a signed-in stranger, where 200 with no rows is accepted: here the delete
    // itself must be refused.
    const auto d = api("DELETE", "/rest/v1/" + r.table + "?id=eq." + r.id, "");
    EXPECT_EQ(d.status, 401) << r.table;
  }
  for (const char* ref : {"wtn_ref_ewc_codes", "dwt_dr_codes"}) {
    const auto got = api("GET", std::string("/rest/v1/") + ref + "?limit=1", "");
    EXPECT_TRUE(got.status == 401 || got.json().empty()) << ref;
    const auto signed_in = api("GET", std::string("/rest/v1/") + ref + "?limit=1", a.token);
    EXPECT_EQ(signed_in.status, 200) << ref;
    // With limit=1, a size of 1 means the table holds at least one row this user can read.
    EXPECT_EQ(signed_in.json().size(), 1u) << ref << " (seeded reference rows are readable)";
  }
  const auto rpc =
      api("POST", "/rest/v1/rpc/generate_user_docket_number", "", json{{"p_user_id", a.id()}}.dump());
  EXPECT_EQ(rpc.status, 401) << rpc.body;
}
