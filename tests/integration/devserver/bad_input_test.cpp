// Hostile and malformed input: every answer is a clear 4xx with a JSON body (never a
// 500, never a crash), and nothing of another account ever comes back.

#include <gtest/gtest.h>

#include "http_helpers.h"

namespace {

// One row of the table below. The path goes out exactly as the row builds it, so each row
// percent-encodes its own text; name is used only in failure messages.
struct Attempt {
  std::string name, method, path, body;
  dt::HeaderList headers;
};

// Reserves the full size first, because the rows ask for up to 100000 copies. With n = 0 the
// result is an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// B, a signed-in user, sends every request while A owns one row whose name and id serve as
// markers. A leak shows up as a marker in an answer, and damage shows up in the row counts taken
// by direct SQL at the end.
TEST(BadInput, HostileRequestsGetClearRefusalsAndNoForeignRows) {
  TARNWICK_REQUIRE_BACKEND();
  const User a = new_owner();
  const User b = new_owner();
  // The random part makes the name unique, so finding it in an answer can only mean that A's row
  // was read. A plain name could also match other data.
  const std::string secret_name = "A-only-" + dt::random_hex(6);
  const std::string a_row = insert(a, "wtn_pick_list_customers_v2",
                                   json{{"user_id", a.id()}, {"business_name", secret_name}})[0]["id"];
  // The leading x"; would close a double-quoted identifier and start a new statement. That
  // statement deletes from the very table that holds A's row, so if it ever ran, the count at the
  // end would be 0 and not 1.
  const std::string sqli = "x\"; delete from public.wtn_pick_list_customers_v2; --";
  const std::string C = "/rest/v1/wtn_pick_list_customers_v2";
  // Text with special characters goes through enc so that it reaches the parser whole. Escapes
  // such as %00, %FF%FE and %C3 are written by hand, because those rows need the decoded bytes
  // themselves to arrive.
  const std::vector<Attempt> attempts = {
      // Table and function names.
      {"table with sql", "GET", "/rest/v1/" + enc("wtn_notes; drop table wtn_notes"), "", {}},
      {"table quoted", "GET", "/rest/v1/" + enc("\"wtn_notes\""), "", {}},
      {"schema-qualified table", "GET", "/rest/v1/auth.users", "", {}},
      {"table in another schema", "GET", "/rest/v1/" + enc("pg_catalog.pg_authid"), "", {}},
      {"nested path", "GET", "/rest/v1/wtn_notes/extra", "", {}},
      {"empty table", "GET", "/rest/v1/", "", {}},
      {"nul in table", "GET", "/rest/v1/wtn%00notes", "", {}},
      {"function with sql", "POST", "/rest/v1/rpc/" + enc("now(); drop table x; --"), "{}", {}},
      // Select lists.
      {"column with sql", "GET", C + "?select=" + enc(sqli), "", {}},
      {"quoted column with sql", "GET", C + "?select=" + enc("\"" + sqli + "\""), "", {}},
      {"alias with sql", "GET", C + "?select=" + enc("\"a\"\"b\":id)"), "", {}},
      {"json key with sql", "GET", C + "?select=" + enc("roles->>'x'); drop--"), "", {}},
      {"cast with sql", "GET", C + "?select=" + enc("id::text; drop table x"), "", {}},
      {"cast to regclass", "GET", C + "?select=id::regclass", "", {}},
      {"embed with sql", "GET", C + "?select=" + enc("*,x:" + sqli + "(*)"), "", {}},
      {"hint with sql", "GET", C + "?select=" + enc("*,wtn_notes!" + sqli + "(*)"), "", {}},
      {"auth users embed", "GET", "/rest/v1/a_tw_profiles?select=*,users(*)", "", {}},
      {"unbalanced", "GET", C + "?select=" + enc("id,(((("), "", {}},
      {"deep select", "GET", C + "?select=" + enc(repeat("a(", 2000)), "", {}},
      // Filters, logic, order, paging.
      {"filter column with sql", "GET", C + "?" + enc(sqli) + "=eq.1", "", {}},
      {"operator with sql", "GET", C + "?id=" + enc("eq; select 1"), "", {}},
      {"in list broken", "GET", C + "?id=in." + enc("(\"a,"), "", {}},
      {"in list with sql", "GET", C + "?id=in." + enc("(1);drop table x;--)"), "", {}},
      {"is with sql", "GET", C + "?id=is." + enc("null; drop"), "", {}},
      {"or broken", "GET", C + "?or=" + enc("(id.eq.1"), "", {}},
      {"or with sql", "GET", C + "?or=" + enc("(id.eq.1) or 1=1 --)"), "", {}},
      {"deep or", "GET", C + "?or=" + enc(repeat("or(", 1500) + "id.eq.1" + repeat(")", 1500)), "", {}},
      {"order with sql", "GET", C + "?order=" + enc("id; drop table x"), "", {}},
      {"order direction with sql", "GET", C + "?order=" + enc("id.desc nulls last, (select 1)"), "", {}},
      {"limit with sql", "GET", C + "?limit=" + enc("1; drop table x"), "", {}},
      {"offset negative", "GET", C + "?offset=-5", "", {}},
      {"value not utf-8", "GET", C + "?business_name=eq.%FF%FE", "", {}},
      {"value with nul", "GET", C + "?business_name=eq.a%00b", "", {}},
      {"key not utf-8", "GET", C + "?%C3=eq.1", "", {}},
      {"embedded filter on nothing", "GET", C + "?" + enc("x.y") + "=eq.1", "", {}},
      {"columns with sql", "POST", C + "?columns=" + enc(sqli), "{}", {}},
      {"on_conflict with sql",
       "POST",
       C + "?on_conflict=" + enc(sqli),
       json{{"user_id", b.id()}}.dump(),
       {{"Prefer", "resolution=merge-duplicates"}}},
      // Bodies.
      {"body key with sql", "POST", C, json{{sqli, 1}}.dump(), {}},
      {"body not an object", "POST", C, "\"text\"", {}},
      {"body array of numbers", "POST", C, "[1,2,3]", {}},
      {"body deep", "POST", C, repeat("[", 100000) + repeat("]", 100000), {}},
      {"body with nul escape",
       "POST",
       C,
       json{{"user_id", b.id()}, {"business_name", std::string("a\0b", 3)}}.dump(),
       {}},
      {"body wrong types", "POST", C, json{{"user_id", 5}, {"business_name", {{"x", 1}}}}.dump(), {}},
      {"patch key with sql", "PATCH", C + "?id=eq." + a_row, json{{sqli, 1}}.dump(), {}},
      {"rpc argument name with sql",
       "POST",
       "/rest/v1/rpc/generate_user_docket_number",
       json{{sqli, 1}}.dump(),
       {}},
      {"rpc argument value with sql",
       "POST",
       "/rest/v1/rpc/generate_user_docket_number",
       json{{"p_user_id", "'); delete from auth.users; --"}}.dump(),
       {}},
      // Headers.
      {"prefer with sql", "GET", C, "", {{"Prefer", "handling=strict, count=exact; drop table x"}}},
      {"accept nonsense", "GET", C, "", {{"Accept", "application/x-evil"}}},
      {"profile nonsense", "GET", C, "", {{"Accept-Profile", "auth; select 1"}}},
      {"content type nonsense", "POST", C, "{}", {{"Content-Type", "text/sql"}}},
      {"range inverted", "GET", C, "", {{"Range", "10-2"}}},
  };
  // A failed expectation does not stop the loop, so one run reports each bad row by its name.
  for (const auto& at : attempts) {
    // B's own token goes with each request, so a refusal has to come from the input and not from a
    // missing sign-in.
    const auto r = api(at.method, at.path, b.token, at.body, at.headers);
    // A 2xx fails here, and so does a connection cut without an answer, which the helper reports
    // as status 0. Bodies are cut to 300 characters to keep the message readable.
    EXPECT_GE(r.status, 300) << at.name << ": " << r.status << " " << r.body.substr(0, 300);
    EXPECT_LT(r.status, 500) << at.name << ": " << r.body.substr(0, 300);
    EXPECT_TRUE(body_json(r).is_object()) << at.name << ": " << r.body.substr(0, 300);
    // Error texts are searched too, since a refusal could quote data from a row. The PATCH row
    // sends A's id in its own URL, so its answer must not echo that id either.
    EXPECT_EQ(r.body.find(secret_name), std::string::npos) << at.name << " leaked A's row";
    EXPECT_EQ(r.body.find(a_row), std::string::npos) << at.name << " leaked A's id";
  }
  // Well-formed requests that aim at A's rows get B's own (no) rows.
  for (const std::string& q : {"?or=" + enc("(user_id.eq." + a.id() + ",business_name.neq.zz)"),
                               std::string("?business_name=eq.%G1%"), "?business_name=eq." + enc(secret_name),
                               "?select=*,wtn_pick_list_vehicles(*)&id=eq." + a_row}) {
    // Unlike the table above, these may succeed. What matters is that neither an or= filter, an
    // exact name, an id nor an embed widens what B can see.
    const auto r = api("GET", C + q, b.token);
    // Both answers are allowed because %G1% is not a proper percent escape and may be refused,
    // while the other queries can be answered normally.
    EXPECT_TRUE(r.status == 200 || r.status == 400) << q << ": " << r.body;
    if (r.status == 200) {
      // B has inserted no row, so the only right body is an empty array. A 200 alone would prove
      // nothing.
      EXPECT_EQ(r.json(), json::array()) << q;
    }
  }
  // Nothing was dropped or deleted on the way.
  EXPECT_EQ(dt::sql_exec("select count(*) from public.wtn_pick_list_customers_v2 where id = $1::uuid",
                         {a_row})[0]["count"],
            "1");
  // One of the rpc rows carried a delete on auth.users as its argument value, so A's account is
  // counted as well. The helper's values are compared as text, hence "1" in quotes.
  EXPECT_EQ(dt::sql_exec("select count(*) from auth.users where id = $1::uuid", {a.id()})[0]["count"], "1");
}

// The counterpart of the refusals above: the same kind of text is fine as a value, and must come
// back unchanged from the insert, the filter and the array column.
TEST(BadInput, SqlLookingValuesAreStoredAndFoundAsData) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Each value imitates a different piece of syntax: a closing quote, a parameter placeholder, a
  // LIKE pattern, a closing bracket. "\\x00" is four plain characters (backslash, x, 0, 0), not a
  // NUL byte.
  const std::vector<std::string> values = {"'; drop table public.wtn_notes; --",
                                           "\"); select pg_sleep(10); --",
                                           "$1",
                                           "\\x00",
                                           "%' or '%'='",
                                           "1) or (1=1"};
  for (const auto& v : values) {
    // The value is stored twice, as plain text and as the only element of an array, because array
    // elements need their own quoting.
    const json row = insert(u, "wtn_pick_list_customers_v2",
                            json{{"user_id", u.id()}, {"business_name", v}, {"roles", {v}}})[0];
    EXPECT_EQ(row["business_name"], v);
    const auto r = api("GET",
                       "/rest/v1/wtn_pick_list_customers_v2?select=business_name,roles&business_name=eq." +
                           enc(v) + "&user_id=eq." + u.id(),
                       u.token);
    ASSERT_EQ(r.status, 200) << v;
    // Exactly one row means that the filter compared the whole value literally. No row would mean
    // it was altered on the way, and more than one that it widened the filter. The ASSERT also
    // guards the [0] below.
    ASSERT_EQ(r.json().size(), 1u) << v;
    EXPECT_EQ(r.json()[0]["roles"], json::array({v}));
  }
  // to_regclass gives null for a table that does not exist instead of raising an error, so a
  // dropped table would show up as "f". The first value above names this table in its drop.
  EXPECT_EQ(dt::sql_exec("select to_regclass('public.wtn_notes') is not null as ok")[0]["ok"], "t");
}

TEST(BadInput, OversizedRequestsAreRefused) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Each element is over 50 bytes, so 400000 of them make more than 20 million bytes. The closing
  // {} takes up the last comma and keeps the JSON well formed, so that only the size is wrong.
  const std::string big =
      "[" + repeat("{\"business_name\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"},", 400000) + "{}]";
  const auto r = api("POST", "/rest/v1/wtn_pick_list_customers_v2", u.token, big);
  EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
  const auto url =
      api("GET", "/rest/v1/wtn_pick_list_customers_v2?business_name=eq." + repeat("x", 9000), u.token);
  EXPECT_EQ(url.status, 414);
  // Up to the library's limit a URL works, e.g. 100 ids in one in.() list.
  std::string ids;
  // Adding i to a twelve-digit number keeps the last group at twelve digits, so each id is a
  // well-formed UUID of 36 characters. With 99 commas the list is 3699 characters long, far below
  // the 9000 refused above.
  for (int i = 0; i < 100; ++i)
    ids += (i ? "," : "") + std::string("7a1e0000-0000-4000-8000-") + (std::to_string(100000000000 + i));
  const auto ok = api("GET", "/rest/v1/wtn_pick_list_customers_v2?select=id&id=in.(" + ids + ")", u.token);
  EXPECT_EQ(ok.status, 200) << ok.body.substr(0, 200);
  // The server is still there.
  EXPECT_EQ(api("GET", "/rest/v1/dwt_dr_codes?limit=1", u.token).status, 200);
}

TEST(BadInput, TokensOfEveryBadKindAreRefusedEverywhere) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Starting from the claims of a real token leaves the role and the missing signature as the
  // things that are wrong, not some absent claim.
  json claims = token_claims(u.token);
  claims["role"] = "service_role";
  const std::string wrong_role = unsigned_token({{"alg", "HS256"}}, claims, "");
  // The role is put back so that the next token can only be refused for its alg of none and its
  // missing signature, not for its role.
  claims["role"] = "authenticated";
  const std::string none = unsigned_token({{"alg", "none"}}, claims, "");
  const std::string huge = repeat("A", 7000);
  // Five tokens against four paths give 20 requests. The paths cover tables, functions, the auth
  // service and the batch function, so an entry point that skips the token check fails here.
  for (const std::string& t : {wrong_role, none, huge, std::string("e30.e30.e30"), std::string("..")}) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/rest/v1/wtn_notes"},
             {"POST", "/rest/v1/rpc/generate_user_docket_number"},
             {"GET", "/auth/v1/user"},
             {"POST", "/functions/v1/auto-dwt-submitter"}}) {
      const auto r = api(method, path, t, "{}");
      // Only the first 40 characters of the token are printed, which keeps the 7000-character one
      // out of the message.
      EXPECT_TRUE(r.status == 401 || r.status == 403) << path << " " << t.substr(0, 40) << ": " << r.status;
      EXPECT_TRUE(body_json(r).is_object()) << path;
    }
  }
}
