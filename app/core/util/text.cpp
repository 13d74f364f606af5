/*
 * Formats doubles and does ASCII-only case folding, comparison and number checks, none of which
 * depend on the locale.
 */
#include "util/text.h"

#include <fmt/format.h>

#include <cmath>

namespace tarnwick {

std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // fmt gives 1.0 as "1", which gets ".0" added; 1e16 comes as "1e+16" and stays. Without the
  // early returns above, inf would become "inf.0".
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Bytes other than ASCII letters must match exactly, so accented letters in UTF-8 differ by case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_decimal_number(std::string_view s) {
  const auto digit = [&s](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = 0;
  while (i < n && digit(i)) ++i, ++mantissa;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && digit(i)) ++i, ++mantissa;
  }
  // Digits on both sides of the point count, so "5." and ".5" pass while "." and "" fail.
  if (mantissa == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && digit(i)) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

}  // namespace tarnwick
