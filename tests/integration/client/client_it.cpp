// Auth, session and identity against the local backend.
#include <gtest/gtest.h>

#include "it_common.h"

// Tokens are compared with EXPECT_TRUE so that a failure never prints one.

using tarnwick::BackendError;
using tarnwick::Record;
namespace ts = tarnwick::testing;

// Runs the client through sign-in, restoring a stored pair, refresh and sign-out, then checks what
// the session looks like after success and after failure. The tests that sign in make a fresh
// account, so no test depends on another's tokens. A client with a clock running ahead forces a
// refresh, and a transport that refuses chosen requests stands in for an outage. The failure tests
// look at both sides: the error that was thrown and whether the client still holds a session.
TEST(ClientIT, SignInAndWrongPassword) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto client = it::new_client();
  Record r = client->sign_in_with_password(acct.email, acct.password);
  EXPECT_EQ(it::text(r["user"], "id"), acct.user_id);
  EXPECT_EQ(it::text(r["user"], "email"), acct.email);
  EXPECT_FALSE(it::text(r["session"], "access_token").empty());
  EXPECT_FALSE(it::text(r["session"], "refresh_token").empty());
  EXPECT_EQ(tarnwick::get_user_id(*client), acct.user_id);

  auto other = it::new_client();
  try {
    // Appending one character makes a password that is wrong but still contains the right one, so
    // the search below also catches an error text that echoes what was sent.
    other->sign_in_with_password(acct.email, acct.password + "x");
    // FAIL returns from the test at once, whereas the ADD_FAILURE used in other tests records the
    // failure and lets the later session checks run.
    FAIL() << "no error";
  } catch (const BackendError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("Invalid login credentials"), std::string::npos) << what;
    EXPECT_NE(what.find("400"), std::string::npos) << what;
    EXPECT_EQ(what.find(acct.password), std::string::npos) << "password in the error text";
  }
  EXPECT_FALSE(other->has_session());
}

// Four states of a stored pair, each in its own block with its own sign-in, because a refresh or
// sign-out in one block uses up the pair it was given. The unchanged or changed refresh token
// tells which path set_session took: kept means no refresh happened, changed means one did.
TEST(ClientIT, SetSessionFromStoredTokens) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();

  // Valid: checked with the service, no refresh.
  {
    Record s = ts::sign_in_session(acct);
    auto client = it::new_client();
    Record user = client->set_session(s["access_token"], s["refresh_token"]);
    EXPECT_EQ(it::text(user, "id"), acct.user_id);
    EXPECT_TRUE(client->current_session()["refresh_token"] == s["refresh_token"]) << "refresh token kept";
    EXPECT_NO_THROW(client->table("a_tw_profiles").select("id").eq("id", acct.user_id).single().execute());
  }
  // Expired on the client's clock but refreshable: refreshed first, the pair rotates.
  {
    Record s = ts::sign_in_session(acct);
    // The clock is 7200 s ahead, so a token with 3600 s to live looks 3600 s past its expiry to
    // the client while the server would still accept it.
    auto client = it::new_client({}, nullptr, std::make_shared<it::AheadClock>(7200));
    Record user = client->set_session(s["access_token"], s["refresh_token"]);
    EXPECT_EQ(it::text(user, "id"), acct.user_id);
    EXPECT_TRUE(client->current_session()["refresh_token"] != s["refresh_token"]) << "refresh token rotated";
    EXPECT_NO_THROW(client->table("a_tw_profiles").select("id").eq("id", acct.user_id).single().execute());
  }
  // Really expired on the server (short lifetime), still refreshable.
  if (ts::faults_configured()) {
    // The lifetime must be set before the sign-in, since the token issued there carries it.
    ts::set_token_ttl(acct.user_id, 2);
    Record s = ts::sign_in_session(acct);
    std::string bearer = "Bearer " + s["access_token"].get<std::string>();
    // Polls the user endpoint directly, not through a client, until the server itself refuses the
    // token. A client here could refresh and hide the expiry. ASSERT stops the test if that never
    // happens within the 30 s default, because the rest would then prove nothing.
    ASSERT_TRUE(it::eventually([&] {
      return ts::http_request("GET", "/auth/v1/user", "",
                              {{"apikey", ts::anon_key()}, {"Authorization", bearer}})
                 .status >= 400;
    }));
    // Restored before set_session, so that the pair issued by the refresh has a normal lifetime
    // again.
    ts::set_token_ttl(acct.user_id, 3600);
    auto client = it::new_client();
    EXPECT_EQ(it::text(client->set_session(s["access_token"], s["refresh_token"]), "id"), acct.user_id);
    EXPECT_TRUE(client->current_session()["refresh_token"] != s["refresh_token"]) << "refresh token rotated";
  }
  // Revoked (signed out on the service): refused, no session.
  {
    Record s = ts::sign_in_session(acct);
    auto ended = it::new_client();
    ended->set_session(s["access_token"], s["refresh_token"]);
    ended->sign_out();
    // With the clock ahead, the client has to present the refresh token, so this covers the
    // refusal of a revoked refresh token and not just of an access token.
    auto client = it::new_client({}, nullptr, std::make_shared<it::AheadClock>(7200));
    try {
      client->set_session(s["access_token"], s["refresh_token"]);
      ADD_FAILURE() << "revoked tokens accepted";
    } catch (const BackendError& e) {
      EXPECT_EQ(std::string(e.what()).find(s["refresh_token"].get<std::string>()), std::string::npos);
    }
    EXPECT_FALSE(client->has_session());
  }
}

TEST(ClientIT, RefreshMeetingARefusedConnectionKeepsTheSession) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto transport = std::make_shared<it::RefusingTransport>();
  // The predicate below holds this flag by reference, so one switch turns the outage on and off
  // for a client that already exists.
  std::atomic<bool> down{false};
  // Sign-in uses the same path with another query string, and path_of drops the query. The flag
  // therefore has to be false until the sign-in is done. Other paths still get through, which lets
  // the table call below succeed during the outage.
  transport->refuse = [&](const tarnwick::Request& r) {
    return down && it::path_of(r.url) == "/auth/v1/token";
  };
  auto client = it::new_client({}, transport);
  client->sign_in_with_password(acct.email, acct.password);
  std::string before = it::text(client->current_session(), "refresh_token");

  down = true;
  try {
    client->refresh_session();
    ADD_FAILURE() << "refresh went through a refused connection";
  } catch (const BackendError& e) {
    // The kind is what separates an outage from a refusal: Network keeps the session, while
    // NotSignedIn in the next test goes with its loss.
    EXPECT_EQ(e.kind(), BackendError::Kind::Network) << e.what();
  }
  EXPECT_TRUE(client->has_session());
  EXPECT_TRUE(it::text(client->current_session(), "refresh_token") == before) << "refresh token kept";
  // Calls still work with the current token, and refresh works once the service is back.
  EXPECT_NO_THROW(client->table("a_tw_profiles").select("id").eq("id", acct.user_id).single().execute());
  down = false;
  Record s = client->refresh_session();
  EXPECT_TRUE(it::text(s, "refresh_token") != before) << "refresh token rotated";
  EXPECT_NO_THROW(client->table("a_tw_profiles").select("id").eq("id", acct.user_id).single().execute());
}

TEST(ClientIT, RefusedRefreshSignsOutWithAClearMessage) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto client = it::new_client();
  client->sign_in_with_password(acct.email, acct.password);
  // Another client uses the same refresh token first (outside any reuse window the
  // service may allow, the second use is refused).
  Record s = client->current_session();
  auto thief = it::new_client();
  thief->set_session(s["access_token"], s["refresh_token"]);
  // The first refresh retires the token both clients share, and the second retires its successor.
  // The token that the first client still holds is then two generations old, which makes a refusal
  // more likely than after a single rotation.
  thief->refresh_session();
  thief->refresh_session();
  try {
    client->refresh_session();
    // A service with a reuse interval may still accept the parent token once.
    GTEST_SKIP() << "the service accepted a retired refresh token (reuse interval)";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::NotSignedIn) << e.what();
  }
  // Reached only when the refresh was refused, since GTEST_SKIP returns from the test.
  EXPECT_FALSE(client->has_session());
  try {
    client->table("a_tw_profiles").select("id").execute();
    ADD_FAILURE() << "call went through after the session ended";
  } catch (const BackendError& e) {
    EXPECT_NE(std::string(e.what()).find("Please sign in again"), std::string::npos) << e.what();
  }
}

TEST(ClientIT, AdminIds) {
  TARNWICK_REQUIRE_BACKEND();
  auto owner = ts::create_account();
  auto seat = ts::create_seat_user(owner);
  // The false argument gives an account without a profile row, so no admin can be looked up and
  // the user's own id is expected instead.
  auto loner = ts::create_account(false);
  struct Case {
    const char* name;
    ts::Account account;
    std::string admin;
  };
  // A seat user resolves to the owner's id, while the other two resolve to their own. Only the
  // seat user row tells get_admin_id apart from get_user_id.
  const Case cases[] = {{"owner", owner, owner.user_id},
                        {"seat user", seat, owner.user_id},
                        {"no profile row", loner, loner.user_id}};
  for (const auto& c : cases) {
    auto client = it::new_client();
    // Before sign-in the result is an empty optional and not an error.
    EXPECT_FALSE(tarnwick::get_admin_id(*client).has_value()) << c.name;
    client->sign_in_with_password(c.account.email, c.account.password);
    EXPECT_EQ(tarnwick::get_user_id(*client), c.account.user_id) << c.name;
    EXPECT_EQ(tarnwick::get_admin_id(*client), c.admin) << c.name;
    EXPECT_EQ(it::text(tarnwick::get_user(*client), "email"), c.account.email) << c.name;
  }
}

TEST(ClientIT, SignOutEndsTheSessionOnTheService) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto client = it::new_client();
  client->sign_in_with_password(acct.email, acct.password);
  // Copied before sign_out, because the client has no session afterwards and the old pair is
  // needed to show that the service refuses it.
  Record s = client->current_session();
  client->sign_out();
  EXPECT_FALSE(client->has_session());
  EXPECT_TRUE(tarnwick::get_user(*client).is_null());
  // The clock ahead makes the new client try a refresh with the old pair, so the test fails if
  // sign_out only cleared local state.
  auto again = it::new_client({}, nullptr, std::make_shared<it::AheadClock>(7200));
  EXPECT_THROW(again->set_session(s["access_token"], s["refresh_token"]), BackendError);
  // The same client signs in again afterwards.
  client->sign_in_with_password(acct.email, acct.password);
  EXPECT_EQ(tarnwick::get_user_id(*client), acct.user_id);
}
