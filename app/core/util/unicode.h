#pragma once
// Unicode text rules shared by every feature: the same trimming and lower-casing
// as the companion web application, so both sides agree on matches.
#include <string>
#include <string_view>

namespace tarnwick {

// UTF-8 <-> code points. Invalid bytes decode as U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
// Text cut to `max` characters (code points); longer ones get "…" after them
// unless `ellipsis` is false.
std::string shorten(std::string_view text, std::size_t max, bool ellipsis = true);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space (U+00A0, U+2003, U+3000 … included).
bool is_unicode_space(char32_t cp);
// Removes Unicode white space from both ends.
std::string trim_ws(std::string_view s);
// The same as a view into `s`, for hot paths that need no copy.
std::string_view trim_ws_view(std::string_view s);

// Full lower-case mapping as JavaScript's toLowerCase applies it
// ("İ" -> "i̇", a final capital sigma -> "ς").
std::string js_lower(std::string_view s);
// Full upper-case mapping ("ß" -> "SS", "ﬁ" -> "FI").
std::string unicode_upper(std::string_view s);
// Title case of one word's first code point (simple mapping).
char32_t title_char(char32_t cp);
char32_t lower_char(char32_t cp);

// Letters (any L category) and numbers (Nd, Nl, No) of any script.
bool is_letter(char32_t cp);
bool is_letter_or_digit(char32_t cp);
// ASCII decimal digit.
inline bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

}  // namespace tarnwick
