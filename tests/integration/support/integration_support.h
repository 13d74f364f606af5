#pragma once
// Support for tests that run against the local backend (scripts/backend start, or
// scripts/test, which exports the settings below from backend.env).
//
// Every accessor throws std::runtime_error when its variable is unset, so a test that
// forgot to check fails loudly instead of passing by accident. Start a test with
// TARNWICK_REQUIRE_BACKEND() (or TARNWICK_REQUIRE_FAULTS() when it injects faults) to
// have it skipped instead when no backend is configured.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// TARNWICK_SUPABASE_URL, e.g. "http://127.0.0.1:54321" (no trailing slash).
std::string backend_url();
// TARNWICK_SUPABASE_ANON_KEY: the anonymous key (a JWT with role anon).
std::string anon_key();
// TARNWICK_DB_URL: libpq conninfo of the database superuser, for set-up only.
std::string db_url();
// TARNWICK_FAULT_SECRET: the secret of the fault endpoint (only when faults are on).
std::string fault_secret();

bool backend_configured();  // URL, anon key and database URL all set
bool faults_configured();   // and the fault secret too

#define TARNWICK_REQUIRE_BACKEND()                                            \
  do {                                                                        \
    if (!::tarnwick::testing::backend_configured())                           \
      GTEST_SKIP() << "local backend not configured (TARNWICK_SUPABASE_URL, " \
                      "TARNWICK_SUPABASE_ANON_KEY, TARNWICK_DB_URL)";         \
  } while (0)

#define TARNWICK_REQUIRE_FAULTS()                                                      \
  do {                                                                                 \
    if (!::tarnwick::testing::faults_configured())                                     \
      GTEST_SKIP() << "local backend without fault injection (TARNWICK_FAULT_SECRET)"; \
  } while (0)

struct Account {
  std::string user_id;
  std::string email;
  std::string password;
};

// A fresh account owner with a random e-mail and password, made with one insert into
// auth.users; with_profile adds its a_tw_profiles row (a company name, no admin).
Account create_account(bool with_profile = true);
// A seat user of `owner`: its own auth user and a profile whose primary_admin_id is
// the owner's id.
Account create_seat_user(const Account& owner);
// Signs in over HTTP (password grant) and returns the access token; throws on failure.
std::string sign_in(const Account& account);

// The whole session object of a password grant (access_token, refresh_token, user ...).
nlohmann::json sign_in_session(const Account& account);

// Runs one statement as the database superuser with text parameters ($1, $2 ...; a
// nullopt is SQL NULL). Returns the rows as an array of objects of text values (or
// null). Throws std::runtime_error with the server's message on failure.
using SqlParam = std::optional<std::string>;
nlohmann::json sql_exec(const std::string& sql, const std::vector<SqlParam>& params = {});

// A plain HTTP exchange with the backend, for tests that check the wire itself.
struct HttpResponse {
  int status = 0;  // 0 when no answer came (connection refused, closed, time-out)
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string error;                                // why there was no answer
  std::string header(const std::string& lower_name) const;
  nlohmann::json json() const;  // parsed body; throws when it is not JSON
};
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// `path` starts with "/" and may carry a query string (already percent-encoded).
HttpResponse http_request(const std::string& method, const std::string& path, const std::string& body = "",
                          const HeaderList& headers = {}, int timeout_ms = 30000);
// Headers of a PostgREST call: apikey, and Authorization with `token` (or the anon key
// when empty), Content-Type for a body.
HeaderList api_headers(const std::string& token = "");

// The fault endpoint (POST /__admin/faults). Empty strings mean "any".
struct FaultRule {
  std::string user_id;
  std::string path_prefix;
  std::string method;
  int count = 1;
  // close_after: carried out, then the answer is lost.
  std::string action = "status";  // status | hang | close | close_after | not_json
  int status = 503;
  int hang_ms = 10000;
};
std::string add_fault(const FaultRule& fault);  // returns the fault's id
// Uses left of a fault (GET /__admin/faults/<id>); 0 once requests have met it count times.
int fault_remaining(const std::string& id);
void clear_faults();  // DELETE /__admin/faults (all tests!)
// Sets the access-token lifetime for tokens issued to that user from now on.
void set_token_ttl(const std::string& user_id, int seconds);
// GET /__admin/stats: {"connections_accepted": N, "requests": M}.
nlohmann::json server_stats();

// Percent-encodes every byte outside [A-Za-z0-9-._~].
std::string url_encode(const std::string& s);
// A random lower-case hex string of 2*bytes characters.
std::string random_hex(int bytes);

}  // namespace tarnwick::testing
