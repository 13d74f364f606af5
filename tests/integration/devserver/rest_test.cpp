// /rest/v1/<table>: the PostgREST subset the client uses, against the real schema.

#include <gtest/gtest.h>

#include <set>

#include "http_helpers.h"

namespace {

// The full path is for api(); insert() adds the prefix itself and takes the bare table name.
const std::string kCustomers = "/rest/v1/wtn_pick_list_customers_v2";

// Keeps the order of the rows, so the result can be compared with an expected sort order. A row
// that lacks the key, or holds null there, throws and fails the test.
std::vector<std::string> names_of(const json& rows, const char* key = "business_name") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(key).get<std::string>());
  return out;
}

// The quoting a careful client applies to in.(...) elements.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "\"";
    for (char c : items[i]) {
      // Only these two characters are special inside quotes: q"uote becomes "q\"uote", while
      // commas and brackets need nothing more than the quotes around them.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + ")";
}

// All four keys have to be present, even where their value is null, because clients read them
// without checking. A failed ASSERT leaves only this helper; the calling test goes on with its
// next case.
void expect_pgrst_error(const dt::HttpResponse& r, int status, const std::string& code,
                        const std::string& what) {
  EXPECT_EQ(r.status, status) << what << ": " << r.body;
  const json b = body_json(r);
  ASSERT_TRUE(b.is_object()) << what << ": " << r.body;
  for (const char* k : {"code", "message", "details", "hint"})
    EXPECT_TRUE(b.contains(k)) << what << " lacks " << k;
  EXPECT_EQ(b.value("code", ""), code) << what << ": " << r.body;
}

json template_row(const User& u, const std::string& name, int priority, const json& extra = json::object()) {
  json row = {{"user_id", u.id()}, {"primary_admin_id", u.id()}, {"name", name}, {"priority", priority}};
  // Keys in extra win over the four standard ones when both name the same column.
  row.update(extra);
  return row;
}

}  // namespace

TEST(Rest, InsertAnswersByPreference) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const json row = {{"user_id", u.id()}, {"business_name", "Minimal Ltd"}};
  // Without a Prefer header the row is stored but not sent back, so success is a 201 with an empty
  // body.
  const auto minimal = api("POST", kCustomers, u.token, row.dump());
  EXPECT_EQ(minimal.status, 201) << minimal.body;
  EXPECT_TRUE(minimal.body.empty());

  const auto rep = api("POST", kCustomers, u.token, row.dump(), {{"Prefer", "return=representation"}});
  ASSERT_EQ(rep.status, 201) << rep.body;
  const json rows = rep.json();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["business_name"], "Minimal Ltd");
  EXPECT_EQ(rows[0]["roles"], json::array()) << "column defaults apply";
  EXPECT_EQ(rows[0]["postcode"], nullptr);
  // The last 6 characters are the offset; times have to come back in UTC whatever the database's
  // own time zone is.
  const std::string created = rows[0]["created_at"];
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00") << created;

  // The select list also shapes what a write returns, and the Accept type asks for a bare object
  // in place of an array. Size 2 therefore counts the object's keys, not rows.
  const auto one =
      api("POST", kCustomers + "?select=id,business_name", u.token, row.dump(),
          {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
  ASSERT_EQ(one.status, 201) << one.body;
  EXPECT_TRUE(one.json().is_object());
  EXPECT_EQ(one.json().size(), 2u);

  const json bulk = json::array(
      {{{"user_id", u.id()}, {"business_name", "B1"}}, {{"user_id", u.id()}, {"business_name", "B2"}}});
  EXPECT_EQ(insert(u, "wtn_pick_list_customers_v2", bulk).size(), 2u);

  // All objects of a bulk insert need the same keys, and postcode appears only in the second.
  // Naming the columns in the query makes the very same body acceptable, as the keys no longer
  // decide which columns are written.
  const json uneven = json::array({{{"user_id", u.id()}, {"business_name", "C1"}},
                                   {{"user_id", u.id()}, {"business_name", "C2"}, {"postcode", "X"}}});
  expect_pgrst_error(api("POST", kCustomers, u.token, uneven.dump()), 400, "PGRST102", "uneven keys");
  const auto with_columns =
      api("POST", kCustomers + "?columns=user_id,business_name", u.token, uneven.dump());
  EXPECT_EQ(with_columns.status, 201) << with_columns.body;
  expect_pgrst_error(api("POST", kCustomers, u.token, json{{"user_id", u.id()}, {"nope", 1}}.dump()), 400,
                     "PGRST204", "unknown key");
  // The accepted requests add 1 + 1 + 1 + 2 + 2 = 7 rows. A higher number would mean that one of
  // the refused requests had still written something. The count comes back as text.
  const auto count = dt::sql_exec(
      "select count(*) from public.wtn_pick_list_customers_v2 where user_id = $1::uuid", {u.id()});
  EXPECT_EQ(count[0]["count"], "7");
}

TEST(Rest, FilterValuesAreMatchedLiterally) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Each name holds something that could be taken for syntax by the URL, the filter grammar, SQL
  // or a LIKE pattern. "null" has to match as four letters and not as a missing value, and the
  // blanks around "spaced" have to survive.
  const std::vector<std::string> names = {"a,b",
                                          "(paren)",
                                          "q\"uote",
                                          "back\\slash",
                                          "100%",
                                          "a+b",
                                          "\xC3\x9Cn\xC3\xAF \xE2\x82\xAC",
                                          "semi;--",
                                          "' or 1=1 --",
                                          "  spaced  ",
                                          "*star*",
                                          "a.b:c",
                                          "{x,y}",
                                          "null",
                                          ")",
                                          "#&=?"};
  json rows = json::array();
  for (const auto& n : names) rows.push_back({{"user_id", u.id()}, {"business_name", n}});
  insert(u, "wtn_pick_list_customers_v2", rows);
  for (const auto& n : names) {
    // enc() is needed for names such as "#&=?" or "a+b", which would otherwise cut the query short
    // or change on decoding. There is no user_id filter, so the exact matches and counts below
    // rely on a new owner seeing only its own rows.
    const auto r = api("GET", kCustomers + "?select=business_name&business_name=eq." + enc(n), u.token);
    ASSERT_EQ(r.status, 200) << n << ": " << r.body;
    EXPECT_EQ(names_of(r.json()), std::vector<std::string>{n}) << n;
  }
  const auto all =
      api("GET", kCustomers + "?select=business_name&business_name=in." + enc(quoted_list(names)), u.token);
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json().size(), names.size());
  // These three contain a comma, a quote and a backslash. If one of them were split or unescaped
  // wrongly, it would turn up among the 13 remaining rows.
  const std::vector<std::string> some = {names[0], names[2], names[3]};
  const auto rest = api(
      "GET", kCustomers + "?select=business_name&business_name=not.in." + enc(quoted_list(some)), u.token);
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.json().size(), names.size() - some.size());
  for (const auto& n : names_of(rest.json())) EXPECT_EQ(std::count(some.begin(), some.end(), n), 0) << n;
  // An empty list is valid and matches nothing; it is not an error.
  const auto none = api("GET", kCustomers + "?business_name=in.()", u.token);
  EXPECT_EQ(none.json().size(), 0u);
  // In a LIKE filter PostgREST reads * as the % wildcard, so this looks for "star" anywhere in the
  // name. Only one of the 16 names contains it.
  const auto like =
      api("GET", kCustomers + "?select=business_name&business_name=like." + enc("*star*"), u.token);
  EXPECT_EQ(names_of(like.json()), std::vector<std::string>{"*star*"});
}

TEST(Rest, OperatorsOrderAndPaging) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  json rows = json::array();
  // (name, priority, description): priorities repeat so the second sort key matters.
  const std::vector<std::tuple<std::string, int, json>> data = {
      {"e", 1, nullptr}, {"d", 3, "x"}, {"c", 2, nullptr}, {"b", 3, "y"}, {"a", 2, "z"}};
  // The rows go in as e, d, c, b, a, so a query that ignored its order parameter could not pass by
  // accident.
  for (const auto& [n, p, d] : data) rows.push_back(template_row(u, n, p, {{"description", d}}));
  insert(u, "wtn_import_templates", rows);
  const std::string base = "/rest/v1/wtn_import_templates?select=name&user_id=eq." + u.id();
  // With priority.desc,name.asc the priorities group as 3 (b, d), 2 (a, c) and 1 (e), which gives
  // b, d, a, c, e. With description.desc.nullslast the values z, y, x belong to a, b, d, and the
  // two rows without a description follow by name.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"&order=priority.desc,name.asc", {"b", "d", "a", "c", "e"}},
      {"&order=priority.asc,name.desc", {"e", "c", "a", "d", "b"}},
      {"&priority=gte.2&order=name", {"a", "b", "c", "d"}},
      {"&priority=neq.3&order=name", {"a", "c", "e"}},
      {"&description=is.null&order=name", {"c", "e"}},
      {"&description=not.is.null&order=name.desc", {"d", "b", "a"}},
      {"&order=description.desc.nullslast,name", {"a", "b", "d", "c", "e"}},
      {"&order=description.asc.nullsfirst,name", {"c", "e", "x", "y", "z"}},
      {"&order=name&limit=2", {"a", "b"}},
      {"&order=name&limit=2&offset=3", {"d", "e"}},
      {"&order=name&offset=4", {"e"}},
      {"&order=name&limit=0", {}},
      {"&or=(name.eq.a,priority.eq.1)&order=name", {"a", "e"}},
      {"&or=(name.eq.a,and(priority.eq.3,description.eq.y))&order=name", {"a", "b"}},
      {"&not.or=(name.eq.a,name.eq.b)&order=name", {"c", "d", "e"}},
      {"&name=in.(a,c,zz)&order=name", {"a", "c"}},
  };
  for (const auto& c : cases) {
    const auto r = api("GET", base + c.query, u.token);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    std::vector<std::string> got = names_of(r.json(), "name");
    // This case expects c, e, x, y, z: the names of the two rows without a description, then the
    // descriptions of the others. It shows directly that the nulls lead and the values ascend, but
    // needs a second request because base selects only the name.
    if (c.query.find("nullsfirst") != std::string::npos) {
      // Read the descriptions for the null-placement case.
      got.clear();
      const auto d =
          api("GET", "/rest/v1/wtn_import_templates?select=name,description&user_id=eq." + u.id() + c.query,
              u.token);
      for (const auto& row : d.json())
        got.push_back(row["description"].is_null() ? row["name"] : row["description"]);
    }
    EXPECT_EQ(got, c.want) << c.query;
  }

  // Content-Range, Range header and counts.
  auto r = api("GET", base + "&order=name&offset=1&limit=2", u.token);
  // Both ends are inclusive and count from 0, so offset 1 with limit 2 is 1-2. The asterisk stands
  // for a total that was not asked for.
  EXPECT_EQ(r.header("content-range"), "1-2/*");
  r = api("GET", base + "&order=name", u.token, "", {{"Range", "1-3"}});
  EXPECT_EQ(names_of(r.json(), "name"), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(r.header("content-range"), "1-3/*");
  // An open range runs to the last row: of a to e, positions 3 and 4 are left.
  r = api("GET", base + "&order=name", u.token, "", {{"Range", "3-"}, {"Range-Unit", "items"}});
  EXPECT_EQ(names_of(r.json(), "name"), (std::vector<std::string>{"d", "e"}));
  // The limit allows positions 0 to 1 and the header 1 to 3. They share only position 1, which is
  // b.
  r = api("GET", base + "&order=name&limit=2", u.token, "", {{"Range", "1-3"}});
  EXPECT_EQ(names_of(r.json(), "name"), (std::vector<std::string>{"b"})) << "Range and limit intersect";
  // Once the total is counted, a page that leaves rows out is answered with 206: 2 of 5 rows here.
  // The next request returns all 5 and so gets 200.
  r = api("GET", base + "&order=name&limit=2", u.token, "", {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-range"), "0-1/5");
  r = api("GET", base + "&order=name", u.token, "", {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-range"), "0-4/5");
  // An empty result has no first or last position, so an asterisk takes the place of the range.
  r = api("GET", base + "&priority=gt.100", u.token, "", {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.header("content-range"), "*/0");
  expect_pgrst_error(api("GET", base, u.token, "", {{"Range", "3-1"}}), 416, "PGRST103", "inverted range");
}

TEST(Rest, AtMostAThousandRowsPerRequest) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Written by SQL directly, since this is about reading. Five rows more than the cap are enough
  // to show it, and the zero padding makes text order equal number order, as in C00999 before
  // C01000.
  dt::sql_exec(
      "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
      "select $1::uuid, 'C' || lpad(g::text, 5, '0') from generate_series(1, 1005) g",
      {u.id()});
  const std::string q = kCustomers + "?select=business_name&user_id=eq." + u.id() + "&order=business_name";
  auto r = api("GET", q, u.token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json().size(), 1000u);
  // Asking for 5000 does not raise the cap, but the exact count still covers all 1005 rows. That
  // is how a client can tell that it has to fetch another page.
  r = api("GET", q + "&limit=5000", u.token, "", {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.json().size(), 1000u);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-range"), "0-999/1005");
  // The cap applies per request and not to the whole result: starting at position 1000 gives row
  // 1001 first and the 5 rows that were left.
  r = api("GET", q + "&offset=1000", u.token);
  EXPECT_EQ(names_of(r.json()).front(), "C01001");
  EXPECT_EQ(r.json().size(), 5u);
}

TEST(Rest, SingleObjectNeedsExactlyOneRow) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // The shared postcode lets one filter match both rows, while each name matches one.
  insert(u, "wtn_pick_list_customers_v2",
         json::array({{{"user_id", u.id()}, {"business_name", "One"}, {"postcode", "P"}},
                      {{"user_id", u.id()}, {"business_name", "Two"}, {"postcode", "P"}}}));
  const dt::HeaderList obj = {{"Accept", "application/vnd.pgrst.object+json"}};
  auto r = api("GET", kCustomers + "?select=business_name&business_name=eq.One", u.token, "", obj);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (json{{"business_name", "One"}}));
  EXPECT_NE(r.header("content-type").find("application/vnd.pgrst.object+json"), std::string::npos);
  // No row and too many rows give the same code, so a client cannot tell them apart by the code
  // alone.
  expect_pgrst_error(api("GET", kCustomers + "?business_name=eq.None", u.token, "", obj), 406, "PGRST116",
                     "none");
  expect_pgrst_error(api("GET", kCustomers + "?postcode=eq.P", u.token, "", obj), 406, "PGRST116", "two");
  // A write that is not singular is rolled back.
  auto w = api("PATCH", kCustomers + "?postcode=eq.P", u.token, json{{"postcode", "Q"}}.dump(),
               {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
  expect_pgrst_error(w, 406, "PGRST116", "two-row patch");
  // Asks the database itself, because the error answer alone would not prove that the update was
  // undone. Both rows still have P, so neither was changed to Q.
  EXPECT_EQ(dt::sql_exec("select count(*) from public.wtn_pick_list_customers_v2 where user_id = $1::uuid "
                         "and postcode = 'P'",
                         {u.id()})[0]["count"],
            "2");
  expect_pgrst_error(api("GET", kCustomers, u.token, "", {{"Accept", "text/csv"}}), 406, "PGRST107", "csv");
}

TEST(Rest, UpdateAndDeleteAnswerByPreference) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const json rows = insert(u, "wtn_pick_list_customers_v2",
                           json::array({{{"user_id", u.id()}, {"business_name", "U1"}},
                                        {{"user_id", u.id()}, {"business_name", "U2"}},
                                        {{"user_id", u.id()}, {"business_name", "U3"}}}));
  // Relies on the inserted rows coming back in the order they were sent: id1 is U1 and id2 is U2.
  const std::string id1 = rows[0]["id"], id2 = rows[1]["id"];
  auto r = api("PATCH", kCustomers + "?id=eq." + id1, u.token, json{{"postcode", "AB1"}}.dump());
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  r = api("PATCH", kCustomers + "?id=eq." + id1, u.token,
          json{{"postcode", "AB2"}, {"roles", {"Waste Carrier"}}}.dump(),
          {{"Prefer", "return=representation"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()[0]["postcode"], "AB2");
  EXPECT_EQ(r.json()[0]["roles"], json::array({"Waste Carrier"}));
  // An empty object changes no column, so no row counts as updated and the list is empty, although
  // the id does match a row.
  r = api("PATCH", kCustomers + "?id=eq." + id1 + "&select=postcode", u.token, "{}",
          {{"Prefer", "return=representation"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json::array());
  // A well-formed id that matches nothing is a success with an empty list. A caller has to look at
  // the rows, not the status, to learn whether something was changed.
  r = api("PATCH", kCustomers + "?id=eq.00000000-0000-4000-8000-000000000000", u.token,
          json{{"postcode", "Z"}}.dump(), {{"Prefer", "return=representation"}});
  EXPECT_EQ(r.json(), json::array());
  r = api("DELETE", kCustomers + "?id=eq." + id2, u.token, "", {{"Prefer", "return=representation"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()[0]["id"], id2);
  // U2 is already gone, so 2 of the 3 rows remain to be deleted. No rows are returned, hence the
  // asterisk, but the count is still reported along with the 204.
  r = api("DELETE", kCustomers + "?user_id=eq." + u.id(), u.token, "", {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.header("content-range"), "*/2");
  EXPECT_EQ(dt::sql_exec("select count(*) from public.wtn_pick_list_customers_v2 where user_id = $1::uuid",
                         {u.id()})[0]["count"],
            "0");
}

TEST(Rest, JsonPathsInSelectAndFilter) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // The number 12.5 sits two levels down, to test a path of more than one step and to see that its
  // type survives.
  const json md = {{"company_name", "Acme"}, {"ticket_no", "T-1"}, {"weights", {{"net", 12.5}}}};
  insert(u, "wtn_import_staging",
         json::array(
             {{{"user_id", u.id()}, {"primary_admin_id", u.id()}, {"mapped_data", md}, {"row_number", 1}},
              {{"user_id", u.id()},
               {"primary_admin_id", u.id()},
               {"mapped_data", {{"company_name", "Other"}}},
               {"row_number", 2}}}));
  // A path without an alias is named after its last key, here ticket_no. The arrow -> keeps the
  // JSON type, so net stays a number, while the cast turns row_number into the string "1". The
  // filter on the same path leaves out the second row.
  const auto r = api("GET",
                     "/rest/v1/wtn_import_staging?select=company:mapped_data->>company_name,"
                     "mapped_data->>ticket_no,net:mapped_data->weights->net,n:row_number::text"
                     "&mapped_data->>company_name=eq.Acme&user_id=eq." +
                         u.id(),
                     u.token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().size(), 1u);
  const json row = r.json()[0];
  EXPECT_EQ(row["company"], "Acme");
  EXPECT_EQ(row["ticket_no"], "T-1");
  EXPECT_EQ(row["net"], 12.5);
  EXPECT_EQ(row["n"], "1");
}

TEST(Rest, EmbeddingFollowsForeignKeysToOne) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const std::string cust = insert(u, "wtn_pick_list_customers_v2",
                                  json{{"user_id", u.id()}, {"business_name", "Producer Ltd"}})[0]["id"];
  const std::string waste =
      insert(u, "wtn_pick_list_wastes", json{{"user_id", u.id()}, {"waste_name", "Soil"}})[0]["id"];
  const std::string ticket = insert(u, "wtn_notes",
                                    json{{"user_id", u.id()},
                                         {"primary_admin_id", u.id()},
                                         {"note_number", "ST-1"},
                                         {"note_type", "season_ticket"}})[0]["id"];
  // The full row sets three of the four links and leaves the consignee open; the bare row sets
  // none. Their priorities 2 and 1 fix which of them comes first below.
  insert(u, "wtn_import_templates",
         template_row(u, "full", 2,
                      {{"producer_customer_id", cust}, {"waste_id", waste}, {"season_ticket_id", ticket}}));
  insert(u, "wtn_import_templates", template_row(u, "bare", 1));
  // Here an embed is named by its foreign key column and not by the table, as two of the four
  // links lead to the same customers table. The alias becomes the key in the answer.
  const auto r =
      api("GET",
          "/rest/v1/wtn_import_templates?select=name,season_ticket:season_ticket_id(id,note_number),"
          "producer:producer_customer_id(*),waste:waste_id(waste_name),consignee:consignee_customer_id(*)"
          "&user_id=eq." +
              u.id() + "&order=priority.desc",
          u.token);
  ASSERT_EQ(r.status, 200) << r.body;
  const json rows = r.json();
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the whole object also shows that no columns beyond the requested ones are sent.
  EXPECT_EQ(rows[0]["season_ticket"], (json{{"id", ticket}, {"note_number", "ST-1"}}));
  EXPECT_EQ(rows[0]["producer"]["business_name"], "Producer Ltd");
  EXPECT_TRUE(rows[0]["producer"].contains("roles"));
  EXPECT_EQ(rows[0]["waste"], (json{{"waste_name", "Soil"}}));
  EXPECT_EQ(rows[0]["consignee"], nullptr);
  // A missing link gives null under its key and does not drop the row, as a plain inner join
  // would.
  for (const char* k : {"season_ticket", "producer", "waste", "consignee"})
    EXPECT_EQ(rows[1][k], nullptr) << k;

  insert(u, "tw_dockets",
         json{{"user_id", u.id()},
              {"primary_admin_id", u.id()},
              {"docket_number", "7"},
              {"season_ticket_id", ticket}});
  insert(u, "tw_dockets", json{{"user_id", u.id()}, {"primary_admin_id", u.id()}, {"docket_number", "8"}});
  // The other way to name a link: the table first, then the foreign key column as a hint after the
  // exclamation mark.
  const auto d =
      api("GET",
          "/rest/v1/tw_dockets?select=docket_number,season_ticket:wtn_notes!season_ticket_id(note_number)"
          "&primary_admin_id=eq." +
              u.id() + "&order=docket_number",
          u.token);
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.json()[0]["season_ticket"], (json{{"note_number", "ST-1"}}));
  EXPECT_EQ(d.json()[1]["season_ticket"], nullptr);

  // One-to-many the other way, and the link becoming null when the target goes.
  const auto n =
      api("GET", "/rest/v1/wtn_notes?select=note_number,tw_dockets(docket_number)&id=eq." + ticket, u.token);
  ASSERT_EQ(n.status, 200) << n.body;
  // Seen from the note there may be many dockets, so the embed is an array even with a single
  // match. Docket 8 has no link and stays out.
  EXPECT_EQ(n.json()[0]["tw_dockets"], json::array({{{"docket_number", "7"}}}));
  // The template outlives the customer it points to: its link is emptied by the delete, so the
  // embed reads null afterwards.
  api("DELETE", "/rest/v1/wtn_pick_list_customers_v2?id=eq." + cust, u.token);
  const auto after = api("GET",
                         "/rest/v1/wtn_import_templates?select=producer:producer_customer_id(*)&name=eq.full"
                         "&user_id=eq." +
                             u.id(),
                         u.token);
  EXPECT_EQ(after.json()[0]["producer"], nullptr);

  expect_pgrst_error(api("GET", "/rest/v1/wtn_import_templates?select=*,x:nothing(*)", u.token), 400,
                     "PGRST200", "no relationship");
  // Producer and consignee both point to the customers table, so its name alone does not say which
  // link is meant. The answer is 300 and not a silent choice.
  expect_pgrst_error(
      api("GET", "/rest/v1/wtn_import_templates?select=*,wtn_pick_list_customers_v2(*)", u.token), 300,
      "PGRST201", "ambiguous");
  // A prefix has to belong to an embed in the select list. Ignoring an unknown one would return
  // unfiltered rows.
  expect_pgrst_error(api("GET", "/rest/v1/wtn_import_templates?ghost.name=eq.x", u.token), 400, "PGRST108",
                     "filter on no embed");
}

TEST(Rest, OrListsTheAccountsRowsWhoeverWroteThem) {
  TARNWICK_REQUIRE_BACKEND();
  const User owner = new_owner();
  const User seat = new_seat(owner);
  const User stranger = new_owner();
  insert(owner, "wtn_import_staging",
         json{{"user_id", owner.id()}, {"primary_admin_id", owner.id()}, {"row_number", 1}});
  // The seat writes under its own user_id but with the owner as primary_admin_id. Only the second
  // half of the "or" finds this row.
  insert(seat, "wtn_import_staging",
         json{{"user_id", seat.id()}, {"primary_admin_id", owner.id()}, {"row_number", 2}});
  insert(stranger, "wtn_import_staging",
         json{{"user_id", stranger.id()}, {"primary_admin_id", stranger.id()}, {"row_number", 3}});
  // The whole bracketed expression is encoded as one value, so its commas and brackets reach the
  // filter parser intact.
  const std::string q = "/rest/v1/wtn_import_staging?select=row_number&order=row_number&or=" +
                        enc("(user_id.eq." + owner.id() + ",primary_admin_id.eq." + owner.id() + ")");
  for (const User* u : {&owner, &seat}) {
    const auto r = api("GET", q, u->token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), json::parse(R"([{"row_number":1},{"row_number":2}])"));
  }
  // The stranger's own row does not match the filter and the matching rows are not visible to it.
  // It gets an empty list and no error that would reveal that they exist.
  EXPECT_EQ(api("GET", q, stranger.token).json(), json::array());
}

TEST(Rest, ErrorsCarryPostgrestShapeAndStatus) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const User other = new_owner();
  // This first row is what the "unique conflict" case collides with; without it that insert would
  // succeed.
  insert(u, "dwt_credentials", json{{"user_id", u.id()}, {"api_code", "K"}});
  // Codes that start with PGRST come from the REST layer and the five-character ones are
  // PostgreSQL's SQLSTATE values. A refused permission is 42501 both times, but the status depends
  // on the caller: 403 when signed in and 401 when anonymous, as signing in might help.
  struct Case {
    std::string name, method, path, body;
    dt::HeaderList headers;
    int status;
    std::string code;
    // An anonymous case passes an empty token, for which api() sends the anon key as bearer.
    bool anon = false;
  } cases[] = {
      {"unknown table", "GET", "/rest/v1/no_such_table", "", {}, 404, "PGRST205"},
      {"unknown select column", "GET", kCustomers + "?select=id,nope", "", {}, 400, "42703"},
      {"unknown filter column", "GET", kCustomers + "?nope=eq.1", "", {}, 400, "42703"},
      {"unknown order column", "GET", kCustomers + "?order=nope.desc", "", {}, 400, "42703"},
      {"unknown operator", "GET", kCustomers + "?id=like2.x", "", {}, 400, "PGRST100"},
      {"filter without operator", "GET", kCustomers + "?id=5", "", {}, 400, "PGRST100"},
      {"bad select", "GET", kCustomers + "?select=id,(", "", {}, 400, "PGRST100"},
      {"bad uuid", "GET", kCustomers + "?id=eq.not-a-uuid", "", {}, 400, "22P02"},
      {"bad limit", "GET", kCustomers + "?limit=ten", "", {}, 400, "PGRST100"},
      {"unique conflict",
       "POST",
       "/rest/v1/dwt_credentials",
       json{{"user_id", u.id()}, {"api_code", "L"}}.dump(),
       {},
       409,
       "23505"},
      {"not null", "POST", kCustomers, json{{"user_id", u.id()}}.dump(), {}, 400, "23502"},
      {"row for another account",
       "POST",
       kCustomers,
       json{{"user_id", other.id()}, {"business_name", "x"}}.dump(),
       {},
       403,
       "42501"},
      {"anonymous write",
       "POST",
       kCustomers,
       json{{"user_id", u.id()}, {"business_name", "x"}}.dump(),
       {},
       401,
       "42501",
       true},
      {"anonymous read", "GET", kCustomers, "", {}, 401, "42501", true},
      {"body not json", "POST", kCustomers, "{oops", {}, 400, "PGRST102"},
      {"patch with array", "PATCH", kCustomers + "?id=eq." + u.id(), "[]", {}, 400, "PGRST102"},
      {"other schema", "GET", kCustomers, "", {{"Accept-Profile", "auth"}}, 406, "PGRST106"},
      {"put", "PUT", kCustomers, "{}", {}, 405, "PGRST117"},
      {"strict preferences",
       "GET",
       kCustomers,
       "",
       {{"Prefer", "handling=strict, frobnicate=yes"}},
       400,
       "PGRST122"},
      {"no such function", "POST", "/rest/v1/rpc/no_such_fn", "{}", {}, 404, "PGRST202"},
  };
  for (const auto& c : cases)
    expect_pgrst_error(api(c.method, c.path, c.anon ? "" : u.token, c.body, c.headers), c.status, c.code,
                       c.name);
}

TEST(Rest, JwtFailuresAre401) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const std::string good = dt::sign_in(a);
  // With a lifetime of 0 the next token has expired as soon as it is issued. The lifetime is set
  // back right after, and the token in good was made before, so neither is affected.
  dt::set_token_ttl(a.user_id, 0);
  const std::string expired = dt::sign_in(a);
  dt::set_token_ttl(a.user_id, 3600);
  std::string tampered = good;
  // A 32-byte signature takes 43 characters, and the last one carries only 4 bits of it. The one
  // before carries 6, so changing it is sure to change the signature and not just unused bits.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'a' ? 'b' : 'a';
  json claims = token_claims(good);
  // Built from the unchanged claims, so it has to come before sub is replaced. That leaves the
  // header and the empty signature as the only grounds for refusing it.
  const std::string none = unsigned_token({{"alg", "none"}, {"typ", "JWT"}}, claims, "");
  claims["sub"] = dt::create_account().user_id;  // pretend to be someone else
  // The account named here exists, so the refusal comes from the signature, which was made for
  // other claims, and not from an unknown user.
  const std::string resigned =
      unsigned_token({{"alg", "HS256"}, {"typ", "JWT"}}, claims, good.substr(good.rfind('.') + 1));
  struct Case {
    std::string name, token, code, message;
  } cases[] = {
      {"expired", expired, "PGRST303", "JWT expired"},
      {"tampered", tampered, "PGRST301", ""},
      {"alg none", none, "PGRST301", ""},
      {"claims swapped under an old signature", resigned, "PGRST301", ""},
      {"garbage", "abc.def", "PGRST301", ""},
  };
  for (const auto& c : cases) {
    const auto r = api("GET", kCustomers, c.token);
    EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
    const json b = body_json(r);
    EXPECT_EQ(b.value("code", ""), c.code) << c.name;
    // An empty message in the table means that the wording is not checked. Only the expired case
    // fixes it, because a client may use that text to decide on a token refresh.
    if (!c.message.empty()) {
      EXPECT_EQ(b.value("message", ""), c.message) << c.name;
    }
    EXPECT_NE(r.header("www-authenticate").find("invalid_token"), std::string::npos) << c.name;
  }
  // Sent without api(), which would put the anon key in place of an empty token. A header with
  // "Bearer" and nothing after it has to be refused and must not count as anonymous.
  const auto empty_bearer =
      dt::http_request("GET", kCustomers, "", {{"apikey", dt::anon_key()}, {"Authorization", "Bearer "}});
  EXPECT_EQ(empty_bearer.status, 401);
  // The untouched token still works, so the refusals above are due to the tokens and not to the
  // account or the path.
  EXPECT_EQ(api("GET", kCustomers, good).status, 200);
}
