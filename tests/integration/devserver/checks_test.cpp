// The batch function's readiness rules, the caller check, faults, errors and the
// command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli.h"
#include "errors.h"
#include "faults.h"
#include "jwt.h"
#include "readiness.h"
#include "records.h"
#include "request_auth.h"
#include "server.h"

using namespace devserver;
using nlohmann::json;

namespace {
// A record that passes every readiness rule, so a test can break one field and blame the resulting
// error on that change. Each call builds a new value. The weight is text on purpose, which sends
// it through the number parsing.
json complete_wtn() {
  return {{"carrier_details", {{"name", "Haul Co"}, {"vehicle_reg", "AB12 CDE"}}},
          {"consignee_details",
           {{"license_no", "EPR/1"}, {"email", "r@x"}, {"address", "1 Road"}, {"postcode", "AB1 2CD"}}},
          {"waste_details", {{"waste_ewc", "17 09 04"}, {"waste_name", "Mixed"}}},
          {"transfer_details", {{"net_weight", "1250.5"}}}};
}
}  // namespace

TEST(Readiness, FilledMeansWhatTheClientMeans) {
  // One table for both readers: the function's check and the client's rule.
  const json values[] = {"", " ",   "\t\n", "\u00a0", "\u2003\u3000", "\ufeff",      "x", " x ", "\u00a0x", 0,
                         1,  false, true,   nullptr,  json::array(),  json::object()};
  // The list mixes ASCII and Unicode white space with values that are not text, since those are
  // the places where two separate implementations could drift apart.
  for (const auto& v : values) {
    // The client's rule works on its own Record type, so the value crosses over as JSON text and
    // both readers judge the same input.
    const tarnwick::Record as_record = tarnwick::Record::parse(v.dump());
    EXPECT_EQ(devserver::is_filled(v), tarnwick::is_filled(as_record)) << v.dump();
    // And the rule that reads it gives its error exactly when it is not filled.
    json r = complete_wtn();
    // The address suits this check because a blank one counts as missing. The carrier name would
    // not do: white space there counts as set, as the next test shows.
    r["consignee_details"]["address"] = v;
    const auto errors = readiness_errors(r, true);
    const bool says_missing =
        std::find(errors.begin(), errors.end(), "Receiver address is missing") != errors.end();
    // Comparing for equality checks both directions: no error for a filled value, and no silence
    // for an empty one.
    EXPECT_EQ(says_missing, !tarnwick::is_filled(as_record)) << v.dump();
  }
}

TEST(Readiness, CompleteRecordsPassAndEachMissingFieldFailsItsRule) {
  EXPECT_TRUE(readiness_errors(complete_wtn(), true).empty());
  // want is the complete list of errors in order, so a change that sets off a second rule also
  // fails. An empty want means the record is still ready.
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"no carrier name", [](json& r) { r["carrier_details"].erase("name"); }, {"Carrier name is missing"}},
      {"haulier name stands in",
       [](json& r) {
         // With the nested name gone, the top-level haulier_name alone satisfies the carrier rule.
         r["carrier_details"].erase("name");
         r["haulier_name"] = "H";
       },
       {}},
      {"white-space carrier name is set", [](json& r) { r["carrier_details"]["name"] = "  "; }, {}},
      {"no vehicle",
       [](json& r) { r["carrier_details"].erase("vehicle_reg"); },
       {"Vehicle registration is missing"}},
      {"blank licence first set",
       [](json& r) {
         // The first licence field is present but blank, and that settles it: the filled second
         // field is not consulted, and the blank value then fails the rule. The fallback is for an
         // absent field, not for a blank one.
         r["consignee_details"]["license_no"] = "   ";
         r["consignee_details"]["waste_license_no"] = "X";
       },
       {"Receiver permit/authorisation number is missing"}},
      {"no receiver e-mail",
       [](json& r) { r["consignee_details"].erase("email"); },
       {"Receiver email address is missing"}},
      {"blank address",
       [](json& r) { r["consignee_details"]["address"] = " "; },
       {"Receiver address is missing"}},
      {"no postcode",
       [](json& r) { r["consignee_details"]["postcode"] = nullptr; },
       {"Receiver postcode is missing"}},
      {"no waste details",
       [](json& r) { r.erase("waste_details"); },
       {"EWC code is missing", "Waste description is missing"}},
      {"negative weight",
       [](json& r) { r["transfer_details"]["net_weight"] = -3; },
       {"Weight is missing or zero"}},
      {"weight with unit",
       [](json& r) { r["transfer_details"]["net_weight"] = "12 kg"; },
       {"Weight is missing or zero"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh record, so changes do not add up from one case to the next.
    json row = complete_wtn();
    c.change(row);
    EXPECT_EQ(readiness_errors(row, true), c.want) << c.name;
  }
}

// With false as the second argument the rules read a docket: EWC code, product name and weight sit
// at the top level, and the receiver's licence and e-mail come from waste_license_no and
// contact_email.
TEST(Readiness, DocketsReadTheirOwnColumns) {
  json d = {{"haulier_name", "H"},
            {"vehicle_reg", "V1"},
            {"ewc_code", "17 01 01"},
            {"product_name", "Concrete"},
            {"net_weight_kg", 900},
            {"consignee_details",
             {{"waste_license_no", "L"}, {"contact_email", "e"}, {"address", "a"}, {"postcode", "p"}}},
            // A docket has no waste_details: these must not count.
            {"waste_details", {{"waste_ewc", "x"}}}};
  EXPECT_TRUE(readiness_errors(d, false).empty());
  // waste_details still holds a waste_ewc of "x" after this, so the error proves that the docket
  // rule does not fall back to it.
  d.erase("ewc_code");
  EXPECT_EQ(readiness_errors(d, false), std::vector<std::string>{"EWC code is missing"});
}

// Text counts only when all of it is a number, apart from outer spaces: " 40 " gives 40, but "12
// kg" gives 0 and not 12, and "1,234" gives 0 and not 1. "nan" must give 0 too, so that no NaN
// reaches a comparison with zero.
TEST(SafeFloat, ReadsNumbersAndDecimalTextOnly) {
  struct Case {
    json v;
    double want;
  } cases[] = {{nullptr, 0}, {12.5, 12.5}, {true, 1},          {" 40 ", 40},   {"1e3", 1000}, {"1,234", 0},
               {"12 kg", 0}, {"", 0},      {json::array(), 0}, {"-2.5", -2.5}, {"nan", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(safe_float(c.v), c.want) << c.v.dump();
}

// A fault is taken only when user, path prefix and method all match, and each match uses up one of
// its remaining hits.
TEST(Faults, MatchByUserPathAndMethodAndRunOut) {
  FaultRegistry reg;
  Fault f;
  f.user_id = "user-a";
  f.path_prefix = "/rest/v1/rpc/";
  f.method = "POST";
  f.remaining = 2;
  reg.add(f);
  int lookups = 0;
  // The user is passed as a function and not as a string, so the registry can put off the look-up
  // until a fault needs it. The inner lambda copies u because it outlives the outer call, and
  // counts its calls in lookups.
  auto user = [&](std::string u) {
    return [&lookups, u] {
      ++lookups;
      return u;
    };
  };
  // Each of these three differs from the fault in one respect only. None may use up a hit, or the
  // two matches below would not both succeed.
  EXPECT_FALSE(reg.take("POST", "/rest/v1/rpc/x", user("user-b")));
  EXPECT_FALSE(reg.take("GET", "/rest/v1/rpc/x", user("user-a")));
  EXPECT_FALSE(reg.take("POST", "/rest/v1/wtn_notes", user("user-a")));
  // Two paths under the same prefix share one count: 2, then 1, then 0. The third matching request
  // therefore goes through.
  EXPECT_TRUE(reg.take("POST", "/rest/v1/rpc/x", user("user-a")));
  EXPECT_TRUE(reg.take("POST", "/rest/v1/rpc/y", user("user-a")));
  EXPECT_FALSE(reg.take("POST", "/rest/v1/rpc/x", user("user-a")));
  EXPECT_TRUE(reg.empty());
  // The count so far is kept, since the earlier calls were free to look the user up. Only the call
  // on the emptied registry must add nothing.
  const int before = lookups;
  EXPECT_FALSE(reg.take("POST", "/x", user("user-a")));
  EXPECT_EQ(lookups, before) << "no user look-up without a fault that needs one";

  Fault any;
  any.remaining = 1;
  reg.add(any);
  // The same fault goes in twice, so clear has to drop more than one entry.
  reg.add(any);
  reg.clear();
  EXPECT_FALSE(reg.take("GET", "/", user("")));
}

// 42501 is the one state here tried with both caller kinds: 401 for an anonymous caller, who could
// still sign in, and 403 for a known one. PT402 carries its own status, 402, while PT999 names no
// usable one and becomes 500, as does a state of the wrong length such as "bad".
TEST(SqlState, MapsToPostgrestStatuses) {
  struct Case {
    std::string state;
    bool anon;
    int want;
  } cases[] = {{"23505", false, 409}, {"23503", false, 409}, {"23502", false, 400}, {"42501", true, 401},
               {"42501", false, 403}, {"42P01", false, 404}, {"42883", false, 404}, {"P0001", false, 400},
               {"PT402", false, 402}, {"PT999", false, 500}, {"08006", false, 503}, {"22P02", false, 400},
               {"XX000", false, 500}, {"bad", false, 500}};
  for (const auto& c : cases) EXPECT_EQ(status_for_sqlstate(c.state, c.anon), c.want) << c.state;
}

namespace {
// Only the signing secret is filled in. The tests take a reference out of the returned pointer, so
// they must keep the pointer itself alive for as long as they use it.
std::unique_ptr<Context> test_context() {
  auto ctx = std::make_unique<Context>();
  ctx->cfg.jwt_secret = "unit-test-secret-0123456789";
  return ctx;
}
// An empty argument leaves the header out altogether, so a test can tell an absent header from one
// with a wrong value.
httplib::Request request_with(const std::string& apikey, const std::string& auth) {
  httplib::Request r;
  r.method = "GET";
  r.target = "/rest/v1/x";
  if (!apikey.empty()) r.set_header("apikey", apikey);
  if (!auth.empty()) r.set_header("Authorization", auth);
  return r;
}
}  // namespace

TEST(Caller, RolesAndSubjectsAreChecked) {
  auto owned = test_context();
  Context& ctx = *owned;
  const std::string s = ctx.cfg.jwt_secret;
  // Ten minutes ahead, so the good tokens cannot run out while the test is running.
  const int64_t exp = unix_now() + 600;
  const std::string anon = jwt_sign({{"role", "anon"}, {"exp", exp}}, s);
  const std::string user =
      jwt_sign({{"role", "authenticated"}, {"sub", "7a1e0000-0000-4000-8000-000000000001"}, {"exp", exp}}, s);

  // Without an Authorization header the role comes from the API key itself.
  Caller c = rest_caller(ctx, request_with(anon, ""));
  EXPECT_EQ(c.role, "anon");
  // A bearer token takes precedence over the key. The scheme is written in lower case with three
  // spaces to show that neither matters.
  c = rest_caller(ctx, request_with(anon, "bearer   " + user));
  EXPECT_EQ(c.role, "authenticated");
  EXPECT_EQ(*c.sub, "7a1e0000-0000-4000-8000-000000000001");

  // The code tells two kinds of refusal apart: PGRST301 when the token cannot be verified at all,
  // PGRST303 when the signature holds but the claims are not acceptable.
  struct Refused {
    std::string name, token, code;
  } refused[] = {
      {"service role", jwt_sign({{"role", "service_role"}, {"exp", exp}}, s), "PGRST303"},
      {"database superuser", jwt_sign({{"role", "postgres"}, {"exp", exp}}, s), "PGRST303"},
      {"role not text", jwt_sign({{"role", 5}, {"exp", exp}}, s), "PGRST303"},
      {"user without sub", jwt_sign({{"role", "authenticated"}, {"exp", exp}}, s), "PGRST303"},
      {"sub not a uuid", jwt_sign({{"role", "authenticated"}, {"sub", "1 or 1=1"}, {"exp", exp}}, s),
       "PGRST303"},
      {"expired", jwt_sign({{"role", "authenticated"}, {"exp", unix_now() - 1}}, s), "PGRST303"},
      {"foreign secret", jwt_sign({{"role", "anon"}}, "some-other-secret-123456"), "PGRST301"},
      {"garbage", "not-a-token", "PGRST301"},
  };
  for (const auto& r : refused) {
    try {
      // The API key stays good in each case. If a bad bearer token fell back to the key's anon
      // role, the call would return normally and reach the failure below.
      rest_caller(ctx, request_with(anon, "Bearer " + r.token));
      ADD_FAILURE() << r.name << " was accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 401) << r.name;
      EXPECT_EQ(e.body["code"], r.code) << r.name;
      ASSERT_FALSE(e.headers.empty()) << r.name;
      EXPECT_EQ(e.headers[0].first, "WWW-Authenticate");
    }
  }
}

TEST(Caller, GatewayWantsTheAnonKey) {
  auto owned = test_context();
  Context& ctx = *owned;
  const std::string s = ctx.cfg.jwt_secret;
  // This key has no exp claim, so a key without an expiry must be accepted.
  EXPECT_NO_THROW(require_apikey(ctx, request_with(jwt_sign({{"role", "anon"}}, s), "")));
  struct Case {
    std::string name, key, message;
  } cases[] = {
      {"missing", "", "No API key found in request"},
      {"foreign", jwt_sign({{"role", "anon"}}, "another-secret-0123456789"), "Invalid API key"},
      {"a user token",
       jwt_sign({{"role", "authenticated"}, {"sub", "7a1e0000-0000-4000-8000-000000000001"}}, s),
       "Invalid API key"},
      {"expired", jwt_sign({{"role", "anon"}, {"exp", 1}}, s), "Invalid API key"},
  };
  for (const auto& c : cases) {
    try {
      require_apikey(ctx, request_with(c.key, ""));
      ADD_FAILURE() << c.name;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 401) << c.name;
      EXPECT_EQ(e.body["message"], c.message) << c.name;
      // The gateway's refusals carry only a message, whereas those from rest_caller above carry a
      // code. Clients can tell the two layers apart by this.
      EXPECT_FALSE(e.body.contains("code")) << c.name;
    }
  }
  // Only target is set, with no headers and no parsed parameters, so the key has to be found in
  // the query part of the raw URL.
  httplib::Request in_url;
  in_url.target = "/rest/v1/x?apikey=" + jwt_sign({{"role", "anon"}}, s);
  EXPECT_NO_THROW(require_apikey(ctx, in_url));
}

TEST(CommandLine, ChecksHostsNumbersAndSecrets) {
  const std::string dir = ::testing::TempDir();
  const std::string secret = dir + "/devserver-cli-secret";
  const std::string short_secret = dir + "/devserver-cli-short";
  // The file ends in a newline but the secret expected below does not, so the reader must strip
  // it. Otherwise signatures would depend on how the file was saved.
  std::ofstream(secret) << "0123456789abcdef0123456789abcdef\n";
  std::ofstream(short_secret) << "short\n";
  const std::vector<std::string> base = {"serve", "--db", "host=x", "--ready-file", "r", "--jwt-secret-file",
                                         secret};
  Command c = parse_command_line(base);
  EXPECT_EQ(c.cfg.jwt_secret, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(c.cfg.host, "127.0.0.1");
  EXPECT_EQ(c.cfg.access_token_ttl, 3600);
  EXPECT_FALSE(c.cfg.faults_secret.has_value());

  struct Case {
    std::vector<std::string> extra;
    bool ok;
  } cases[] = {
      {{"--host", "127.0.0.2"}, true},
      {{"--host", "::1"}, true},
      {{"--host", "localhost"}, true},
      {{"--host", "0.0.0.0"}, false},
      {{"--host", "10.0.0.1"}, false},
      {{"--host", "example.org"}, false},
      {{"--host", "::"}, false},
      {{"--port", "70000"}, false},
      {{"--port", "12ab"}, false},
      {{"--access-token-ttl", "0"}, false},
      {{"--dwt-delay-ms", "25"}, true},
      {{"--bogus", "1"}, false},
      {{"--port"}, false},
      {{"--faults-secret-file", short_secret}, false},
      {{"--faults-secret-file", secret}, true},
  };
  for (const auto& cs : cases) {
    // The options are appended to a copy of a complete command line, so any error comes from the
    // added option and not from a missing required one.
    auto args = base;
    args.insert(args.end(), cs.extra.begin(), cs.extra.end());
    if (cs.ok)
      EXPECT_NO_THROW(parse_command_line(args)) << cs.extra[0];
    else
      EXPECT_THROW(parse_command_line(args), UsageError) << cs.extra[0];
  }
  // The secret alone is not enough for serve: --db and --ready-file are absent here.
  EXPECT_THROW(parse_command_line({"serve", "--jwt-secret-file", secret}), UsageError);
  EXPECT_THROW(parse_command_line({"mint-anon-key", "--jwt-secret-file", short_secret}), UsageError);
  EXPECT_NO_THROW(parse_command_line({"mint-anon-key", "--jwt-secret-file", secret}));
  EXPECT_THROW(parse_command_line({"launch"}), UsageError);
  std::remove(secret.c_str());
  std::remove(short_secret.c_str());
}
