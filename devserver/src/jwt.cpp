/*
 * Signs and checks HS256 tokens, with the Base64URL, HMAC, hashing and random helpers that this
 * needs. jwt_sign joins the encoded header and claims with a dot, runs hmac_sha256 over that text
 * and appends the encoded digest. jwt_verify goes the other way, from cheap shape checks to the
 * signature and then the claims, and stops at the first failure. A bad token comes back as a
 * status and message in JwtResult, whereas a failing OpenSSL call throws std::runtime_error. The
 * functions share no mutable state.
 */
#include "jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace devserver {
namespace {
const char* kB64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool is_number(const nlohmann::json& j) { return j.is_number(); }
}  // namespace

// Emits four characters per three bytes and no '=' padding. One leftover byte gives two characters
// and two leftover bytes give three, so "M" (0x4D) becomes "TQ".
std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  while (i + 2 < bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
    out += kB64Url[v & 63];
    i += 3;
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
  }
  return out;
}

// Expects unpadded text, so '=' is rejected like any other character outside the alphabet. Empty
// text decodes to an empty string.
std::optional<std::string> base64url_decode(std::string_view text) {
  // One character past a group of four holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top of acc, which does no harm: at most the low 12 are still
    // needed. For "TQ", 19 and 16 make 12 bits, the upper 8 give 0x4D and the lower 4 are left
    // over as zero. "TR" leaves 0001 and is refused below.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, so each token has exactly one spelling.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Returns the raw digest bytes, 32 for SHA-256, not text; jwt_sign encodes them itself.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("HMAC unavailable");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest_name[] = "SHA256";
  // The length 0 tells OpenSSL to measure the name itself. The name sits in a local array because
  // the parameter takes a non-const char pointer.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  const bool ok =
      ctx && EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
      EVP_MAC_final(ctx, out, &out_len, sizeof out) == 1;
  // Both frees run before the throw so that a failure leaks nothing. A null ctx is fine here, as
  // the free function ignores it.
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), out_len);
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// Gives two characters per byte, so 16 bytes make 32 characters.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("RAND_bytes failed");
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Without padding, 32 bytes make 43 characters.
std::string random_token(size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return base64url_encode(buf);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first.
  // Its running time does not depend on where the contents differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string payload = base64url_encode(claims.dump());
  const std::string signing_input = header + "." + payload;
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

// Gives the first failure in a fixed order: shape, algorithm, signature, claim types, then times.
// No claim is looked at before the signature matches.
JwtResult jwt_verify(std::string_view token, std::string_view secret, int64_t now, bool check_time) {
  JwtResult r;
  if (token.empty()) {
    r.status = JwtStatus::Empty;
    r.message = "Empty JWT is sent in Authorization header";
    return r;
  }
  const size_t d1 = token.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  const size_t d3 = d2 == std::string_view::npos ? d2 : token.find('.', d2 + 1);
  // Exactly two dots are required. "a.b" is reported as 2 parts and "a.b.c.d" as 4.
  if (d1 == std::string_view::npos || d2 == std::string_view::npos || d3 != std::string_view::npos) {
    size_t parts = 1;
    for (char c : token) parts += c == '.';
    r.status = JwtStatus::Malformed;
    r.message = "Expected 3 parts in JWT; got " + std::to_string(parts);
    return r;
  }
  const auto header_text = base64url_decode(token.substr(0, d1));
  const auto payload_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  const auto signature = base64url_decode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature) {
    r.status = JwtStatus::Malformed;
    r.message = "JWT is not valid Base64URL";
    return r;
  }
  nlohmann::json header, claims;
  try {
    header = nlohmann::json::parse(*header_text);
    claims = nlohmann::json::parse(*payload_text);
  } catch (const std::exception&) {
    r.status = JwtStatus::Malformed;
    r.message = "JWT is not valid JSON";
    return r;
  }
  if (!header.is_object() || !claims.is_object()) {
    r.status = JwtStatus::Malformed;
    r.message = "JWT is not valid JSON";
    return r;
  }
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    r.status = JwtStatus::BadAlgorithm;
    r.message = "No suitable key or wrong key type";
    return r;
  }
  // The MAC covers the token's own text up to the second dot. Re-encoding the parsed JSON could
  // change spacing or key order and break a good signature.
  const std::string expected = hmac_sha256(secret, token.substr(0, d2));
  if (!constant_time_equal(expected, *signature)) {
    r.status = JwtStatus::BadSignature;
    r.message = "JWT cryptographic operation failed";
    return r;
  }
  // Runs even when check_time is false. The get<double>() calls below would throw on a claim that
  // is not a number.
  for (const char* k : {"exp", "nbf", "iat"}) {
    const auto it = claims.find(k);
    if (it != claims.end() && !is_number(*it)) {
      r.status = JwtStatus::BadClaims;
      r.message = std::string("The JWT '") + k + "' claim must be a number";
      return r;
    }
  }
  if (check_time) {
    const auto exp = claims.find("exp");
    // The expiry second itself counts as expired: with exp 1000, a token passes at 999 and fails
    // at 1000.
    if (exp != claims.end() && now >= exp->get<double>()) {
      r.status = JwtStatus::Expired;
      r.message = "JWT expired";
      // An expired token still hands back its claims, since its signature was good.
      r.claims = claims;
      return r;
    }
    const auto nbf = claims.find("nbf");
    if (nbf != claims.end() && now < nbf->get<double>()) {
      r.status = JwtStatus::NotYetValid;
      r.message = "JWT not yet valid";
      return r;
    }
    // A little leeway for clocks: issuer and checker are the same process here.
    const auto iat = claims.find("iat");
    // With now at 1000, an iat of 1030 passes and 1031 fails.
    if (iat != claims.end() && now + 30 < iat->get<double>()) {
      r.status = JwtStatus::IssuedInFuture;
      r.message = "JWT issued at future";
      return r;
    }
  }
  r.status = JwtStatus::Ok;
  r.claims = std::move(claims);
  return r;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace devserver
