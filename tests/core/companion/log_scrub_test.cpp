#include "companion/log_scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

constexpr const char* kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwicm9sZSI6ImF1dGhlbnRpY2F0ZWQifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

struct ScrubCase {
  const char* name;
  std::string line;
  std::vector<std::string> secrets;  // none of these may remain
  std::vector<std::string> kept;     // these must remain
};

TEST(ScrubLogLine, RemovesEverySecretAndKeepsTheRest) {
  const std::vector<ScrubCase> cases = {
      {"bare jwt",
       std::string("token was ") + kJwt + " for user",
       {kJwt, "SflKxw"},
       {"token was", "for user"}},
      {"bearer header",
       "Authorization: Bearer abc.def-ghi_jkl123",
       {"abc.def-ghi_jkl123"},
       {"Authorization"}},
      {"bearer any case", "bearer opaque-refresh-value-99", {"opaque-refresh-value-99"}, {}},
      {"apikey header", "apikey: sb_publishable_AbCdEf123456 sent", {"AbCdEf123456"}, {"sent"}},
      {"apikey without separator", "apikey 0123456789abcdef", {"0123456789abcdef"}, {}},
      {"json tokens",
       R"({"access_token":"short-at-1","refresh_token":"rt-ab12cd34","user":{"email":"ann@example.com"}})",
       {"short-at-1", "rt-ab12cd34"},
       {"ann@example.com", "access_token", "refresh_token"}},
      {"json token with escaped quote", R"({"refresh_token":"ab\"cdef123"} tail)", {"cdef123"}, {"tail"}},
      {"query string",
       "POST /auth/v1/token?grant_type=refresh_token&refresh_token=qwerty12345&x=1",
       {"qwerty12345"},
       {"grant_type", "x=1"}},
      {"password field",
       R"(sign in {"email":"bob@site.co.uk","password":"hunter2 with spaces"})",
       {"hunter2"},
       {"bob@site.co.uk"}},
      {"password equals", "password=letmein!", {"letmein!"}, {}},
      {"secret key form", "key sb_secret_ZZZ999yyy", {"ZZZ999yyy"}, {"key"}},
      {"multi-line", "first\nsecond\rthird", {"\n", "\r"}, {"first second third"}},
      {"e-mail stays", "Signed in as ann.o'neil+site@example.co.uk", {}, {"ann.o'neil+site@example.co.uk"}},
      {"plain text untouched",
       "weighbridge_0312.csv row 4: Invalid net weight",
       {},
       {"weighbridge_0312.csv row 4: Invalid net weight"}},
  };
  for (const auto& c : cases) {
    const std::string out = scrub_log_line(c.line);
    for (const auto& s : c.secrets) EXPECT_EQ(out.find(s), std::string::npos) << c.name << ": " << out;
    for (const auto& k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << c.name << ": " << out;
  }
}

TEST(ScrubLogLine, RemovesKnownSecretsOfAnyShape) {
  const std::vector<std::string> known = {"opaque-anon-key-value", "x"};
  const std::string out =
      scrub_log_line("url?k=1 opaque-anon-key-value and opaque-anon-key-value; x stays", known);
  EXPECT_EQ(out.find("opaque-anon-key-value"), std::string::npos) << out;
  EXPECT_NE(out.find("x stays"), std::string::npos) << out;  // too short to be a secret
}

}  // namespace
}  // namespace tarnwick
