// HS256 tokens: encoding, signing, and every way a token is refused.

#include "jwt.h"

#include <gtest/gtest.h>

using namespace devserver;

namespace {
const std::string kSecret = "test-secret-0123456789abcdef";

// Signs any header text with a real HMAC-SHA256, whatever algorithm that header names. A case
// built with kSecret is therefore refused for its header or claims, since the signature itself
// matches.
std::string forge(const std::string& header_json, const nlohmann::json& claims, const std::string& secret) {
  const std::string input = base64url_encode(header_json) + "." + base64url_encode(claims.dump());
  return input + "." + base64url_encode(hmac_sha256(secret, input));
}
}  // namespace

TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignText) {
  std::string bytes;
  // Lengths 0 to 39 cover all three remainders modulo 3, so the encoded text ends in each possible
  // way. The bytes start 200, 237, and then 274 wraps to 18, which brings in values above 127.
  for (int n = 0; n < 40; ++n) {
    const auto enc = base64url_encode(bytes);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    ASSERT_EQ(base64url_decode(enc).value(), bytes) << n;
    bytes += static_cast<char>(n * 37 + 200);
  }
  // One character holds 6 bits, too few for a byte. "AB" holds 12, and the 4 left over after the
  // first byte are not zero; accepting it would let two texts decode to the same byte.
  for (std::string bad : {"a", "ab+c", "ab/c", "abc=", "ab c", "AB"})  // "AB": stray bits
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
}

TEST(Hmac, MatchesTheRfc4231Vector) {
  // RFC 4231 test case 2.
  const std::string mac = hmac_sha256("Jefe", "what do ya want for nothing?");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // An unsigned byte keeps c >> 4 within 0 to 15; a negative char would index before the start of
  // digits.
  for (unsigned char c : mac) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Jwt, SignedTokenVerifiesWithItsClaims) {
  const int64_t now = 1'700'000'000;
  const nlohmann::json claims = {{"sub", "u"}, {"role", "authenticated"}, {"exp", now + 60}};
  const JwtResult r = jwt_verify(jwt_sign(claims, kSecret), kSecret, now);
  ASSERT_EQ(r.status, JwtStatus::Ok) << r.message;
  EXPECT_EQ(r.claims, claims);
}

TEST(Jwt, RefusesEachKindOfBadToken) {
  const int64_t now = 1'700'000'000;
  const nlohmann::json ok = {{"role", "anon"}, {"exp", now + 60}};
  const std::string good = jwt_sign(ok, kSecret);
  std::string tampered = good;
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  // The trailing dot leaves an empty third part, so the token has the right shape and is refused
  // for its algorithm.
  const std::string none_alg =
      base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(ok.dump()) + ".";
  // The time limits are strict: exp equal to now has already expired, and nbf five seconds ahead
  // is not excused as clock skew.
  struct Case {
    std::string name, token;
    JwtStatus want;
  } cases[] = {
      {"empty", "", JwtStatus::Empty},
      {"two parts", "abc.def", JwtStatus::Malformed},
      {"four parts", good + ".x", JwtStatus::Malformed},
      {"not base64", "a*b.c.d", JwtStatus::Malformed},
      {"not json", base64url_encode("nope") + "." + base64url_encode("{}") + ".x", JwtStatus::Malformed},
      {"alg none", none_alg, JwtStatus::BadAlgorithm},
      {"alg HS512", forge(R"({"alg":"HS512"})", ok, kSecret), JwtStatus::BadAlgorithm},
      {"no alg", forge(R"({"typ":"JWT"})", ok, kSecret), JwtStatus::BadAlgorithm},
      {"tampered signature", tampered, JwtStatus::BadSignature},
      {"other secret", jwt_sign(ok, "another-secret-0123456789"), JwtStatus::BadSignature},
      {"expired", jwt_sign({{"exp", now}}, kSecret), JwtStatus::Expired},
      {"not yet valid", jwt_sign({{"nbf", now + 5}}, kSecret), JwtStatus::NotYetValid},
      {"issued in future", jwt_sign({{"iat", now + 3600}}, kSecret), JwtStatus::IssuedInFuture},
      {"exp as text", jwt_sign({{"exp", "soon"}}, kSecret), JwtStatus::BadClaims},
      {"claims an array", forge(R"({"alg":"HS256"})", nlohmann::json::array({1}), kSecret),
       JwtStatus::Malformed},
  };
  for (const auto& c : cases) {
    const JwtResult r = jwt_verify(c.token, kSecret, now);
    EXPECT_EQ(r.status, c.want) << c.name << ": " << r.message;
    EXPECT_FALSE(r.message.empty()) << c.name;
  }
  // The REST tests expect this same text in the 401 answer.
  EXPECT_EQ(jwt_verify(jwt_sign({{"exp", now}}, kSecret), kSecret, now).message, "JWT expired");
}

TEST(Jwt, ExpiredTokenStillIdentifiesWhenTimeIsNotChecked) {
  const int64_t now = 1'700'000'000;
  // The last argument switches off the time check, so exp ten seconds in the past no longer
  // matters.
  const JwtResult r = jwt_verify(jwt_sign({{"sub", "x"}, {"exp", now - 10}}, kSecret), kSecret, now, false);
  ASSERT_EQ(r.status, JwtStatus::Ok);
  EXPECT_EQ(r.claims["sub"], "x");
}

TEST(Random, TokensAreDistinctAndUrlSafe) {
  const std::string a = random_token(24), b = random_token(24);
  EXPECT_NE(a, b);
  // 24 bytes make 32 characters at 6 bits each, with no padding; 8 bytes make 16 hex digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(random_hex(8).size(), 16u);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
