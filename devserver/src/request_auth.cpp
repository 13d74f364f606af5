/*
 * Decides from a request's key and token who is calling. require_apikey admits only requests with
 * an anon key, while rest_caller turns the token into a role, claims and user id. Both verify
 * against the same secret but answer differently: gateway errors for the key, PostgREST codes for
 * the token.
 */
#include "request_auth.h"

#include <cctype>

#include "errors.h"
#include "jwt.h"
#include "url.h"

namespace devserver {

// Checks the 8-4-4-4-12 layout of hex digits in either case, not the version or variant bits.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// Nullopt means no bearer header, which lets rest_caller fall back to the API key. A bare "Bearer"
// gives an empty token instead, and that is verified as it stands.
std::optional<std::string> bearer_token(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  const std::string v = req.get_header_value("Authorization");
  if (v.size() < 6) return std::nullopt;
  std::string scheme = v.substr(0, 6);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return std::nullopt;
  size_t i = 6;
  // Blank space must follow the scheme, so "Bearerabc" is not taken as one.
  if (i < v.size() && v[i] != ' ' && v[i] != '\t') return std::nullopt;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  std::string token = v.substr(i);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  return token;
}

namespace {
std::string apikey_of(const httplib::Request& req) {
  // The header wins over the query parameter, even when it is empty.
  if (req.has_header("apikey")) return req.get_header_value("apikey");
  for (const auto& [k, v] : parse_query_string(target_query(req.target)))
    if (k == "apikey") return v;
  return "";
}

[[noreturn]] void jwt_refused(const std::string& code, const std::string& message) {
  ApiError e = pgrst_error(401, code, message);
  e.headers.emplace_back("WWW-Authenticate",
                         "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
  throw e;
}
}  // namespace

void require_apikey(const Context& ctx, const httplib::Request& req) {
  const std::string key = apikey_of(req);
  if (key.empty())
    throw gateway_error(401, "No API key found in request",
                        "No `apikey` request header or url param was found.");
  const JwtResult r = jwt_verify(key, ctx.cfg.jwt_secret, unix_now());
  // A valid signature is not enough, since user tokens are signed with the same secret; the anon
  // role and the absence of sub tell the key apart.
  const bool ok = r.status == JwtStatus::Ok && r.claims.contains("role") && r.claims["role"] == "anon" &&
                  !r.claims.contains("sub");
  if (!ok)
    throw gateway_error(401, "Invalid API key",
                        "Double check your Supabase `anon` or `service_role` API key.");
}

Caller rest_caller(const Context& ctx, const httplib::Request& req) {
  std::optional<std::string> token = bearer_token(req);
  if (!token) token = apikey_of(req);
  const JwtResult r = jwt_verify(*token, ctx.cfg.jwt_secret, unix_now());
  // Time and claim failures answer PGRST303; all other failures, PGRST301.
  switch (r.status) {
    case JwtStatus::Ok:
      break;
    case JwtStatus::Expired:
    case JwtStatus::NotYetValid:
    case JwtStatus::IssuedInFuture:
    case JwtStatus::BadClaims:
      jwt_refused("PGRST303", r.message);
    default:
      jwt_refused("PGRST301", r.message);
  }
  Caller c;
  c.claims = r.claims;
  const auto role = c.claims.find("role");
  if (role == c.claims.end()) {
    c.role = "anon";
    // Written back so that the claims agree with the role.
    c.claims["role"] = "anon";
  } else if (role->is_string() && (*role == "anon" || *role == "authenticated")) {
    c.role = role->get<std::string>();
  } else {
    jwt_refused("PGRST303", "JWT role claim is not allowed");
  }
  // A sub claim is checked for either role, but only authenticated callers must have one.
  const auto sub = c.claims.find("sub");
  if (sub != c.claims.end()) {
    if (!sub->is_string() || !is_uuid(sub->get<std::string>()))
      jwt_refused("PGRST303", "JWT sub claim is not a valid user id");
    c.sub = sub->get<std::string>();
  } else if (c.role == "authenticated") {
    jwt_refused("PGRST303", "JWT has no sub claim");
  }
  return c;
}

}  // namespace devserver
