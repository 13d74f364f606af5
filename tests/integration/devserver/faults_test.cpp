// Injected faults and the admin endpoint. Every fault here names its user, so tests
// running at the same time never meet each other's faults.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "http_helpers.h"

namespace {
const std::string kPath = "/rest/v1/wtn_pick_list_customers_v2";
}

// The three near misses come first and must leave the count alone. After them the two matching
// requests get 503 and the third gets 200, so the count goes 2, 1, 0.
TEST(Faults, StatusFaultHitsOnlyTheNamedUserAndRunsOut) {
  TARNWICK_REQUIRE_FAULTS();
  const User a = new_owner(), b = new_owner();
  dt::FaultRule f;
  f.user_id = a.id();
  f.path_prefix = kPath;
  f.method = "GET";
  f.count = 2;
  f.status = 503;
  EXPECT_FALSE(dt::add_fault(f).empty());
  EXPECT_EQ(api("GET", kPath, b.token).status, 200) << "another user";
  EXPECT_EQ(api("POST", kPath, a.token, json{{"user_id", a.id()}, {"business_name", "x"}}.dump()).status, 201)
      << "another method";
  EXPECT_EQ(api("GET", "/rest/v1/wtn_pick_list_wastes", a.token).status, 200) << "another path";
  const auto hit = api("GET", kPath, a.token);
  EXPECT_EQ(hit.status, 503);
  EXPECT_TRUE(body_json(hit).is_object());
  EXPECT_EQ(api("GET", kPath, a.token).status, 503);
  EXPECT_EQ(api("GET", kPath, a.token).status, 200) << "count used up";
}

// Each fault is added just before the one request meant to meet it. A fault left over from an
// earlier step would answer in place of the next one and fail that step.
TEST(Faults, EachActionBehavesAsDescribed) {
  TARNWICK_REQUIRE_FAULTS();
  const User u = new_owner();
  // No count is set, and the steps below rely on such a fault answering one request only. The user
  // id keeps it away from other tests.
  auto add = [&](const std::string& action, int status = 503, int hang_ms = 0) {
    dt::FaultRule f;
    f.user_id = u.id();
    f.path_prefix = "/rest/v1/rpc/generate_user_docket_number";
    f.action = action;
    f.status = status;
    f.hang_ms = hang_ms;
    dt::add_fault(f);
  };
  const json args = {{"p_user_id", u.id()}};
  const std::string path = "/rest/v1/rpc/generate_user_docket_number";

  add("not_json");
  auto r = api("POST", path, u.token, args.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("content-type").find("text/html"), std::string::npos);
  // The status is 200, so a client that trusts the status alone would go on to parse this body. It
  // must really fail to parse.
  EXPECT_FALSE(json::accept(r.body));

  add("status", 429);
  EXPECT_EQ(api("POST", path, u.token, args.dump()).status, 429);

  add("close");
  r = api("POST", path, u.token, args.dump());
  // Status 0 is how the helper reports that no HTTP answer came, and the reason is then in error.
  EXPECT_EQ(r.status, 0) << "no answer expected, got " << r.status << " " << r.body;
  EXPECT_FALSE(r.error.empty());

  // The status passed here is 0, yet the answer must be 504: a hang has a status of its own once
  // the wait is over.
  add("hang", 0, 400);
  // The clock starts after the fault has been added, so only the request is timed. A steady clock
  // is not moved by changes to the system time.
  const auto t0 = std::chrono::steady_clock::now();
  r = api("POST", path, u.token, args.dump());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 504);
  // Only a lower bound is checked, since a busy machine can always take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(400));

  // A client that gives up earlier sees a time-out.
  add("hang", 0, 3000);
  // The client waits 500 ms against a hang of 3000 ms, so it gives up first and sees no 504.
  r = dt::http_request("POST", path, args.dump(), dt::api_headers(u.token), 500);
  EXPECT_EQ(r.status, 0);

  // Faults were used up: the call works again and the numbers went on counting.
  r = api("POST", path, u.token, args.dump());
  ASSERT_EQ(r.status, 200) << r.body;
}

TEST(Faults, TokenEndpointFaultsFindTheUserFromTheBody) {
  TARNWICK_REQUIRE_FAULTS();
  const dt::Account a = dt::create_account(), b = dt::create_account();
  // The session is fetched before the fault exists. Afterwards this sign-in would fail and use up
  // one of the two hits.
  const json session = dt::sign_in_session(a);
  dt::FaultRule f;
  f.user_id = a.user_id;
  f.path_prefix = "/auth/v1/token";
  // One hit is for the password grant and one for the refresh grant. B's sign-in in between must
  // not take either.
  f.count = 2;
  dt::add_fault(f);
  EXPECT_NO_THROW(dt::sign_in(b));
  EXPECT_THROW(dt::sign_in(a), std::runtime_error) << "password grant by e-mail";
  const auto r = dt::http_request("POST", "/auth/v1/token?grant_type=refresh_token",
                                  json{{"refresh_token", session["refresh_token"]}}.dump(),
                                  {{"apikey", dt::anon_key()}, {"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 503) << "refresh grant by token";
  // The fault answered instead: the token is still unused and works now.
  const auto ok = dt::http_request("POST", "/auth/v1/token?grant_type=refresh_token",
                                   json{{"refresh_token", session["refresh_token"]}}.dump(),
                                   {{"apikey", dt::anon_key()}, {"Content-Type", "application/json"}});
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST(Faults, AdminEndpointWantsItsSecretAndValidInput) {
  TARNWICK_REQUIRE_FAULTS();
  const User u = new_owner();
  // No secret, a wrong one and an empty one all get 404, the answer of a path that does not exist,
  // whatever the method.
  for (const dt::HeaderList& h :
       {dt::HeaderList{}, dt::HeaderList{{"X-Fault-Secret", dt::fault_secret() + "x"}},
        dt::HeaderList{{"X-Fault-Secret", ""}}}) {
    EXPECT_EQ(dt::http_request("GET", "/__admin/stats", "", h).status, 404);
    EXPECT_EQ(dt::http_request("DELETE", "/__admin/faults", "", h).status, 404);
    EXPECT_EQ(dt::http_request("POST", "/__admin/faults", json{{"count", 1}}.dump(), h).status, 404);
  }
  const dt::HeaderList h = {{"X-Fault-Secret", dt::fault_secret()}, {"Content-Type", "application/json"}};
  // Each body is well-formed JSON with one thing wrong: an unknown action, a count or status out
  // of range, a user id that is no UUID, a negative wait, or an array in place of an object.
  for (const json& bad : {json{{"action", "explode"}}, json{{"count", 0}}, json{{"status", 42}},
                          json{{"user_id", "not-a-uuid"}}, json{{"hang_ms", -5}}, json::array()}) {
    EXPECT_EQ(dt::http_request("POST", "/__admin/faults", bad.dump(), h).status, 400) << bad.dump();
  }
  // This body lacks seconds, and the next one has seconds but a user id that is no UUID.
  EXPECT_EQ(dt::http_request("POST", "/__admin/token-ttl", json{{"user_id", u.id()}}.dump(), h).status, 400);
  EXPECT_EQ(dt::http_request("POST", "/__admin/token-ttl", R"({"user_id":"x","seconds":5})", h).status, 400);
}

TEST(Stats, CountsRequestsAndConnections) {
  TARNWICK_REQUIRE_FAULTS();
  const json before = dt::server_stats();
  // Five requests over one kept-alive connection.
  httplib::Client cli(dt::backend_url());
  cli.set_keep_alive(true);
  httplib::Headers h = {{"apikey", dt::anon_key()}};
  for (int i = 0; i < 5; ++i) {
    // This only checks that an answer arrived. The status does not matter for the counting.
    auto r = cli.Get("/rest/v1/dwt_dr_codes?limit=1", h);
    ASSERT_TRUE(r);
  }
  const json after = dt::server_stats();
  // The five requests plus one of the two stats calls make 6. It is a lower bound because tests
  // running at the same time add to the same counters.
  EXPECT_GE(after["requests"].get<long long>() - before["requests"].get<long long>(), 6);
  // One connection carries all five requests, and the stats call brings the second.
  EXPECT_GE(after["connections_accepted"].get<long long>() - before["connections_accepted"].get<long long>(),
            2);
}
