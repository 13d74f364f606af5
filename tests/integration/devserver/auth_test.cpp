// /auth/v1: grants, rotation, the current user, sign-out and the error shapes.

#include <gtest/gtest.h>
#include <unistd.h>

#include "http_helpers.h"

namespace {

// The tests speak to /auth/v1 over plain HTTP, using accounts made on the spot. A password grant
// opens a session, a refresh grant swaps its refresh token but keeps the session id, and a logout
// or the reuse of a retired token ends it. Once a session has ended its access token is refused as
// well, even before it expires. token_call is the base for both grants, and expect_gotrue_error
// checks the common shape of a refusal.
dt::HttpResponse token_call(const std::string& grant, const json& body, const dt::HeaderList& extra = {}) {
  dt::HeaderList h = {{"apikey", dt::anon_key()}, {"Content-Type", "application/json"}};
  for (const auto& kv : extra) h.push_back(kv);
  return dt::http_request("POST", "/auth/v1/token?grant_type=" + grant, body.dump(), h);
}

// Wrong guesses from an address of the caller's own where one exists: the backend
// holds failed sign-ins against their address for minutes, and 127.0.0.1 is every
// other test's, so guesses from there would use up what the others may fail.
std::string guess_address() {
  const std::string source = own_loopback_address();
  const int fd = connect_from(source);
  if (fd < 0) return "";
  ::close(fd);
  return source;
}

dt::HttpResponse guess(const std::string& source, const json& body, const dt::HeaderList& extra = {}) {
  if (source.empty()) return token_call("password", body, extra);
  return post_from(source, "/auth/v1/token?grant_type=password", body.dump(), extra);
}

// Each call opens a session of its own, which the rotation and logout tests use to get several for
// one account.
dt::HttpResponse password(const dt::Account& a, const dt::HeaderList& extra = {}) {
  return token_call("password", {{"email", a.email}, {"password", a.password}}, extra);
}

dt::HttpResponse refresh(const std::string& token) {
  return token_call("refresh_token", {{"refresh_token", token}});
}

// An empty bearer leaves the Authorization header out altogether, which gets a different error
// from a malformed token.
dt::HttpResponse get_user(const std::string& bearer) {
  dt::HeaderList h = {{"apikey", dt::anon_key()}};
  if (!bearer.empty()) h.emplace_back("Authorization", "Bearer " + bearer);
  return dt::http_request("GET", "/auth/v1/user", "", h);
}

// An empty scope sends no scope parameter, and the server then ends all of the user's sessions.
dt::HttpResponse logout(const std::string& bearer, const std::string& scope) {
  return dt::http_request("POST", "/auth/v1/logout" + (scope.empty() ? "" : "?scope=" + scope), "",
                          {{"apikey", dt::anon_key()}, {"Authorization", "Bearer " + bearer}});
}

// In this shape "code" repeats the HTTP status as a number, while "error_code" and the
// x-sb-error-code header carry the text code. msg_part may be any part of the message, and an
// empty one accepts every message.
void expect_gotrue_error(const dt::HttpResponse& r, int status, const std::string& code,
                         const std::string& msg_part, const std::string& what) {
  EXPECT_EQ(r.status, status) << what << ": " << r.body;
  const json b = body_json(r);
  // Stops this helper but not the calling test. Without it, value() would throw on a body that is
  // not an object.
  ASSERT_TRUE(b.is_object()) << what << ": " << r.body;
  // The default is null, so a missing code fails the comparison and does not throw.
  EXPECT_EQ(b.value("code", json()), status) << what;
  EXPECT_EQ(b.value("error_code", ""), code) << what;
  EXPECT_NE(b.value("msg", "").find(msg_part), std::string::npos) << what << ": " << r.body;
  EXPECT_EQ(r.header("x-sb-error-code"), code) << what;
}

}  // namespace

TEST(Auth, PasswordGrantGivesASessionWithSignedClaims) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const auto r = password(a);
  ASSERT_EQ(r.status, 200) << r.body;
  const json s = r.json();
  EXPECT_EQ(s["token_type"], "bearer");
  EXPECT_FALSE(s["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(s["user"]["id"], a.user_id);
  EXPECT_EQ(s["user"]["email"], a.email);
  EXPECT_EQ(s["user"]["aud"], "authenticated");
  const json c = token_claims(s["access_token"]);
  EXPECT_EQ(c["sub"], a.user_id);
  EXPECT_EQ(c["role"], "authenticated");
  EXPECT_EQ(c["aud"], "authenticated");
  EXPECT_EQ(c["email"], a.email);
  // Three values must agree: with expires_in at 3600, exp lies 3600 seconds after iat and equals
  // expires_at.
  EXPECT_EQ(c["exp"].get<long long>() - c["iat"].get<long long>(), s["expires_in"].get<long long>());
  EXPECT_EQ(c["exp"], s["expires_at"]);
  EXPECT_TRUE(c["session_id"].is_string());
  // The session's token works for the user endpoint.
  const auto u = get_user(s["access_token"]);
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.json()["id"], a.user_id);
}

TEST(Auth, EMailMatchesWithoutRegardToCase) {
  TARNWICK_REQUIRE_BACKEND();
  dt::Account a = dt::create_account();
  std::string upper = a.email;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto r = token_call("password", {{"email", upper}, {"password", a.password}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST(Auth, WrongCredentialsGetOneAnswerInBothShapes) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const dt::Account ghost{"", "nobody-" + dt::random_hex(6) + "@test.tarnwick.local", "whatever"};
  struct Case {
    std::string name;
    json body;
  } cases[] = {
      {"wrong password", {{"email", a.email}, {"password", a.password + "x"}}},
      {"unknown user", {{"email", ghost.email}, {"password", ghost.password}}},
      {"no password", {{"email", a.email}}},
      {"password not text", {{"email", a.email}, {"password", 12345}}},
      {"sql in the e-mail", {{"email", "' or '1'='1"}, {"password", "' or '1'='1"}}},
  };
  const std::string source = guess_address();
  for (const auto& c : cases) {
    expect_gotrue_error(guess(source, c.body), 400, "invalid_credentials", "Invalid login credentials",
                        c.name);
    const auto v = guess(source, c.body, {{"X-Supabase-Api-Version", "2024-01-01"}});
    EXPECT_EQ(v.status, 400) << c.name;
    const json b = body_json(v);
    EXPECT_EQ(b.value("code", json()), "invalid_credentials") << c.name;
    EXPECT_EQ(b.value("message", ""), "Invalid login credentials") << c.name;
    EXPECT_EQ(v.header("x-supabase-api-version"), "2024-01-01") << c.name;
  }
}

// A missing e-mail is a validation error, unlike the missing password above, which counts as wrong
// credentials.
TEST(Auth, MalformedTokenRequestsAreRefused) {
  TARNWICK_REQUIRE_BACKEND();
  expect_gotrue_error(token_call("password", {{"password", "x"}}), 400, "validation_failed",
                      "missing email or phone", "no e-mail");
  expect_gotrue_error(token_call("magic", json::object()), 400, "invalid_credentials",
                      "unsupported_grant_type", "unknown grant");
  // Sent without token_call, which takes a JSON value and so could not produce a broken body.
  const auto bad_json = dt::http_request("POST", "/auth/v1/token?grant_type=password", "{not json",
                                         {{"apikey", dt::anon_key()}, {"Content-Type", "application/json"}});
  expect_gotrue_error(bad_json, 400, "bad_json", "JSON", "broken body");
  // The body lacks an e-mail too, but the answer is 401 and not 400: the key is checked before the
  // body.
  const auto no_key = dt::http_request("POST", "/auth/v1/token?grant_type=password", "{}", {});
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(body_json(no_key).value("message", ""), "No API key found in request");
  const auto bad_key = dt::http_request("POST", "/auth/v1/token?grant_type=password", "{}",
                                        {{"apikey", dt::anon_key() + "x"}});
  EXPECT_EQ(bad_key.status, 401);
  EXPECT_EQ(body_json(bad_key).value("message", ""), "Invalid API key");
  // The key is valid here, so the 405 is about the method alone.
  const auto get =
      dt::http_request("GET", "/auth/v1/token?grant_type=password", "", {{"apikey", dt::anon_key()}});
  EXPECT_EQ(get.status, 405);
}

TEST(Auth, RefreshRotatesAndAReusedTokenEndsTheSession) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const json first = password(a).json();
  const json other = password(a).json();  // a second, independent session

  const auto r1 = refresh(first["refresh_token"]);
  ASSERT_EQ(r1.status, 200) << r1.body;
  const json s1 = r1.json();
  EXPECT_NE(s1["refresh_token"], first["refresh_token"]);
  EXPECT_EQ(s1["user"]["id"], a.user_id);
  // Rotation changes the tokens but stays in the same session, which is why reuse can end
  // everything that came from the first sign-in.
  EXPECT_EQ(token_claims(s1["access_token"])["session_id"],
            token_claims(first["access_token"])["session_id"]);
  EXPECT_EQ(get_user(s1["access_token"]).status, 200);

  // The retired token comes back: refused, and the whole session ends with it.
  expect_gotrue_error(refresh(first["refresh_token"]), 400, "refresh_token_already_used", "Already Used",
                      "reused token");
  // This token was never used and was good until the line above replayed its predecessor, so the
  // order of these two calls matters.
  expect_gotrue_error(refresh(s1["refresh_token"]), 400, "refresh_token_not_found", "Invalid Refresh Token",
                      "descendant of a reused token");
  // The same access token got 200 before the reuse, so the session is looked up on each request
  // and a good signature is not enough.
  const auto gone = get_user(s1["access_token"]);
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(body_json(gone).value("error_code", ""), "session_not_found");

  // The other session lives on and keeps rotating.
  const auto r2 = refresh(other["refresh_token"]);
  ASSERT_EQ(r2.status, 200) << r2.body;
  // Reuse ends one session, not all of the user's: this one still rotates twice.
  EXPECT_EQ(refresh(r2.json()["refresh_token"]).status, 200);
}

TEST(Auth, RefreshWithoutAKnownTokenIsRefused) {
  TARNWICK_REQUIRE_BACKEND();
  expect_gotrue_error(refresh("not-a-token-" + dt::random_hex(8)), 400, "refresh_token_not_found",
                      "Refresh Token Not Found", "unknown");
  // A token that is absent or not text is a validation error, while an unknown text token is
  // reported as not found. The message is left open in both calls.
  expect_gotrue_error(token_call("refresh_token", json::object()), 400, "validation_failed", "", "missing");
  expect_gotrue_error(token_call("refresh_token", {{"refresh_token", 42}}), 400, "validation_failed", "",
                      "number");
}

TEST(Auth, UserEndpointRefusesBadTokens) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const std::string good = dt::sign_in(a);
  std::string tampered = good;
  // Changes a character of the signature, the last part of the token, and picks 'y' if 'x' is
  // already there so that it always differs. The very last character is avoided because it can
  // hold unused bits, and changing those might leave the signature the same.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'x' ? 'y' : 'x';
  dt::set_token_ttl(a.user_id, 0);  // tokens issued from now on are expired at once
  const std::string expired = dt::sign_in(a);
  // The lifetime counts when a token is issued, so the expired one stays expired after this and
  // the earlier good one is not affected.
  dt::set_token_ttl(a.user_id, 3600);
  expect_gotrue_error(get_user(""), 401, "no_authorization", "requires a valid Bearer token", "no token");
  expect_gotrue_error(get_user("garbage"), 403, "bad_jwt", "invalid JWT", "garbage");
  expect_gotrue_error(get_user(tampered), 403, "bad_jwt", "invalid JWT", "tampered");
  expect_gotrue_error(get_user(expired), 403, "bad_jwt", "token is expired", "expired");
  // The anon key is a properly signed token without a user, so it passes the signature check and
  // fails on the missing sub claim.
  expect_gotrue_error(get_user(dt::anon_key()), 403, "bad_jwt", "missing sub claim", "anon key");
  // Comes last because the sign-ins above need the account. The token itself is still good, so
  // what fails is finding its user.
  dt::sql_exec("delete from auth.users where id = $1::uuid", {a.user_id});
  expect_gotrue_error(get_user(good), 403, "user_not_found", "does not exist", "deleted user");
}

// Three sessions of one account show what each scope reaches: local ends the caller's, others ends
// all but the caller's, and no scope ends them all.
TEST(Auth, LogoutEndsTheChosenSessions) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account();
  const json s1 = password(a).json(), s2 = password(a).json(), s3 = password(a).json();

  EXPECT_EQ(logout(s1["access_token"], "local").status, 204);
  EXPECT_EQ(refresh(s1["refresh_token"]).status, 400);
  EXPECT_EQ(get_user(s1["access_token"]).status, 403);
  // The local logout of the first session has left the second one working.
  EXPECT_EQ(get_user(s2["access_token"]).status, 200);

  EXPECT_EQ(logout(s2["access_token"], "others").status, 204);
  EXPECT_EQ(refresh(s3["refresh_token"]).status, 400);
  // This retires the second session's refresh token, so the steps below go on with the tokens in
  // kept.
  const auto kept = refresh(s2["refresh_token"]);
  ASSERT_EQ(kept.status, 200) << kept.body;

  // A refused scope must end nothing, which the 204 from the next logout with the same token
  // confirms.
  const auto bad = logout(kept.json()["access_token"], "everyone");
  expect_gotrue_error(bad, 400, "validation_failed", "Unsupported logout scope", "bad scope");
  EXPECT_EQ(logout(kept.json()["access_token"], "").status, 204);  // global
  EXPECT_EQ(refresh(kept.json()["refresh_token"]).status, 400);
  EXPECT_EQ(logout(kept.json()["access_token"], "").status, 403);  // its session is gone
}

TEST(Auth, TokenLifetimeIsSetPerUser) {
  TARNWICK_REQUIRE_BACKEND();
  const dt::Account a = dt::create_account(), b = dt::create_account();
  // Set before signing in, because the lifetime is fixed when a token is issued.
  dt::set_token_ttl(a.user_id, 120);
  const json sa = password(a).json();
  EXPECT_EQ(sa["expires_in"], 120);
  const json c = token_claims(sa["access_token"]);
  EXPECT_EQ(c["exp"].get<long long>() - c["iat"].get<long long>(), 120);
  // The second account keeps its own lifetime, so the setting is not shared by the whole server.
  EXPECT_NE(password(b).json()["expires_in"], 120);
  // The refresh grant uses the user's lifetime too.
  EXPECT_EQ(refresh(sa["refresh_token"]).json()["expires_in"], 120);
}
