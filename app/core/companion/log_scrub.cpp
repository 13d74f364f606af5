#include "companion/log_scrub.h"

#include <array>
#include <cctype>
#include <regex>

namespace tarnwick {

namespace {

struct Rule {
  std::regex re;
  std::string replacement;
};

const std::array<Rule, 5>& rules() {
  using std::regex_constants::ECMAScript;
  using std::regex_constants::icase;
  static const std::array<Rule, 5> r{{
      // Three Base64url parts, the first a JSON header ("eyJ"): a JWT wherever it sits.
      {std::regex(R"(eyJ[A-Za-z0-9_\-]*\.[A-Za-z0-9_\-]+(\.[A-Za-z0-9_\-]*)?)", ECMAScript),
       std::string(kScrubbedMark)},
      // The hosted project's newer key forms.
      {std::regex(R"(\bsb_(publishable|secret)_[A-Za-z0-9_\-]+)", ECMAScript), std::string(kScrubbedMark)},
      // Authorization header values.
      {std::regex(R"((bearer|basic)\s+[^\s"',;}\]]+)", ECMAScript | icase),
       "$1 " + std::string(kScrubbedMark)},
      // key=value, key: value, "key": "value", also in query strings.
      {std::regex(
           R"((["']?\b(?:access_token|refresh_token|provider_token|id_token|token|apikey|api_key|anon_key|password|passwd|secret|authorization)\b["']?\s*[:=]\s*)(?:"(?:[^"\\]|\\.)*"|'[^']*'|[^\s&,;}\]]+))",
           ECMAScript | icase),
       "$1\"" + std::string(kScrubbedMark) + "\""},
      // Header lines "apikey  <value>" without a separator.
      {std::regex(R"(\b(apikey|x-api-key)\s+[^\s"',;}\]]+)", ECMAScript | icase),
       "$1 " + std::string(kScrubbedMark)},
  }};
  return r;
}

}  // namespace

std::string scrub_log_line(std::string_view line, const std::vector<std::string>& known) {
  std::string s(line);
  for (const std::string& k : known) {
    if (k.size() < 8) continue;
    for (auto pos = s.find(k); pos != std::string::npos; pos = s.find(k, pos + kScrubbedMark.size()))
      s.replace(pos, k.size(), kScrubbedMark);
  }
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  for (const Rule& rule : rules()) s = std::regex_replace(s, rule.re, rule.replacement);
  return s;
}

}  // namespace tarnwick
