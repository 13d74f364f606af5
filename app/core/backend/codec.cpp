/*
 * Converts bytes to and from Base64 and reads the claims of a JWT with it. Both encoders share
 * encode() and differ only in alphabet and padding, while the single decoder accepts either
 * alphabet. jwt_claims() cuts out the middle part of the token, decodes it and parses it, giving
 * null as soon as a step fails.
 */
#include "backend/codec.h"

#include "util/json.h"

namespace tarnwick {

namespace {
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The unsigned casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    // "Man" becomes "TWFu".
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left gives two characters, two bytes give three: "M" is "TQ==" padded and "TQ" in the
  // URL form.
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single left-over character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Older bits may run off the top of acc harmlessly, since at most the lowest 12 are still
    // needed. For "TQ", 19 * 64 + 16 = 1232, and 1232 >> 4 = 77, which is "M".
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Record jwt_claims(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return nullptr;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return nullptr;
  auto payload = base64_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return nullptr;
  auto claims = parse_record(*payload);
  if (!claims || !claims->is_object()) return nullptr;
  return std::move(*claims);
}

}  // namespace tarnwick
