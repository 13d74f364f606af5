#pragma once
// Small helpers shared by the devserver's HTTP tests.

#include <nlohmann/json.hpp>
#include <string>

#include "integration_support.h"

namespace dt = tarnwick::testing;
using nlohmann::json;

struct User {
  dt::Account acc;
  std::string token;
  const std::string& id() const { return acc.user_id; }
};

User new_owner();
User new_seat(const User& owner);

// A call with the anon key as apikey and `token` (or the anon key) as bearer.
dt::HttpResponse api(const std::string& method, const std::string& path, const std::string& token,
                     const std::string& body = "", const dt::HeaderList& extra = {});
// POST with return=representation; throws unless 201. Returns the rows (or row).
json insert(const User& u, const std::string& table, const json& rows);
std::string enc(const std::string& s);
// The claims of a token, read without checking it.
json token_claims(const std::string& token);
// A token with the given header and claims that the server's secret never signed.
std::string unsigned_token(const json& header, const json& claims, const std::string& signature);
// The body as JSON, or a JSON string holding the raw body when it is not JSON.
json body_json(const dt::HttpResponse& r);

// A loopback address of its own (127.x.y.z, never 127.0.0.1), so the backend's
// per-address counts of failed sign-ins for one test meet no other test's.
std::string own_loopback_address();
// A connected socket from `source` to the backend, or -1 (no such local address).
int connect_from(const std::string& source);
// One POST with Connection: close from `source` with the anon key's headers and
// `extra`; status 0 when it could not connect or no answer came.
dt::HttpResponse post_from(const std::string& source, const std::string& path, const std::string& body,
                           const dt::HeaderList& extra = {});
