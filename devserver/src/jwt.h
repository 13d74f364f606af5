#pragma once
// HS256 JSON Web Tokens (the only algorithm accepted).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256_hex(std::string_view data);
// Cryptographically random bytes, as lower-case hex or URL-safe Base64.
std::string random_hex(size_t bytes);
std::string random_token(size_t bytes);
bool constant_time_equal(std::string_view a, std::string_view b);

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

enum class JwtStatus {
  Ok,
  Empty,         // no token text at all
  Malformed,     // not three Base64URL parts of JSON
  BadAlgorithm,  // header alg is not HS256 (including "none")
  BadSignature,
  Expired,
  NotYetValid,
  IssuedInFuture,
  BadClaims,  // exp/nbf/iat/sub/role of the wrong shape
};

struct JwtResult {
  JwtStatus status = JwtStatus::Malformed;
  std::string message;    // what the failure was, in PostgREST's words
  nlohmann::json claims;  // set when the signature checked out
};

// Checks the signature and the time claims against `now` (Unix seconds). With
// check_time false, an expired token still returns its claims (status Ok).
JwtResult jwt_verify(std::string_view token, std::string_view secret, int64_t now, bool check_time = true);

int64_t unix_now();

}  // namespace devserver
