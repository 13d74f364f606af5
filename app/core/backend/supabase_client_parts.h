#pragma once
// Shared by the files of SupabaseClient: the session as held, and the helpers
// that shape requests and read the services' answers. Not for other callers.
#include <chrono>
#include <cstdint>
#include <string>

#include "backend/supabase_client.h"

namespace tarnwick {

namespace client_parts {

inline constexpr const char* kClientInfo = "tarnwick-divovu/1.0";

std::string strip_trailing_slashes(std::string url);
void set_header(Request& req, const std::string& name, std::string value);
// An answer meaning "your access token is expired or unreadable": 401 from the
// tables (PGRST301/PGRST303, WWW-Authenticate invalid_token), 403 bad_jwt from auth.
bool rejects_jwt(const Response& resp);
// The auth service's word that a stored access token is expired or unreadable
// (403 bad_jwt, whatever the reason), or a JWT refusal as above. Not a session
// the service has ended (session_not_found): no refresh can mend that.
bool rejects_stored_jwt(const Response& resp);
Record user_of(const Record& body);
bool refused(const BackendError& e);
Record parse_json_or_throw(const Response& resp);

}  // namespace client_parts

struct SupabaseClient::Session {
  std::string access_token;
  std::string refresh_token;
  std::string token_type = "bearer";
  Record user;
  std::int64_t expires_in = 0;  // whole life of the access token, seconds
  std::int64_t expires_at = 0;  // unix seconds, as the service gave it
  std::chrono::steady_clock::time_point expires_steady;
  std::chrono::steady_clock::time_point next_early_attempt;
};

}  // namespace tarnwick
