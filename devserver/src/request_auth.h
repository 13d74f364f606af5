#pragma once
// Who is calling: the gateway's apikey check, then the bearer JWT as PostgREST checks
// it. The role is always one of anon / authenticated.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "context.h"

namespace devserver {

struct Caller {
  std::string role;       // "anon" or "authenticated"
  nlohmann::json claims;  // the verified claims (role included)
  std::optional<std::string> sub;
  bool is_anon() const { return role != "authenticated"; }
};

bool is_uuid(const std::string& s);

// The bearer token of an Authorization header, or nullopt when there is none (or it is
// not of the Bearer scheme). The scheme is matched without regard to case.
std::optional<std::string> bearer_token(const httplib::Request& req);

// The gateway in front of every service: throws 401 without a valid apikey (header or
// URL parameter). The key must be this server's anonymous key.
void require_apikey(const Context& ctx, const httplib::Request& req);

// PostgREST's JWT check: the bearer (else the apikey) verified; failures are 401
// PGRST301 / PGRST303 with a WWW-Authenticate header.
Caller rest_caller(const Context& ctx, const httplib::Request& req);

}  // namespace devserver
