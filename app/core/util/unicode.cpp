/*
 * Decodes, checks, trims and changes the case of UTF-8 text, using utf8proc's character tables and
 * no locale. Case changes and shortening decode the bytes to code points, work on those and encode
 * them again, so an invalid byte comes out as U+FFFD instead of raising an error. Trimming works
 * on byte offsets instead and returns a view into the caller's text, which must outlive it. The
 * library's case functions map one code point to one, so mappings that grow or depend on
 * neighbouring letters are handled here before falling back to them.
 */
#include "util/unicode.h"

#include <utf8proc.h>

namespace tarnwick {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room and the string never
  // has to grow.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping a single byte finds the next good character again after damage. A cut-off sequence
    // therefore gives one U+FFFD per byte: E2 82 with its third byte missing becomes two.
    if (n <= 0) {  // invalid byte: replace and step over it
      out.push_back(U'\uFFFD');
      ++p;
      --left;
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  // The encoder writes surrogates as three bytes, which is not UTF-8.
  bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  utf8proc_ssize_t n = surrogate ? 0 : utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // The encoder also returns 0 for values above U+10FFFF, so whatever is passed in, something
  // valid is appended.
  if (n <= 0) {
    n = utf8proc_encode_char(0xFFFD, buf);
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  // Only a lower bound: ASCII fits exactly, and other text makes the string grow.
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {  // fast path for ASCII
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // The decoder refuses overlong forms and encoded surrogates as well as cut-off sequences.
    // Empty text never gets here and counts as valid.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// The zero-width space U+200B and the byte order mark U+FEFF are not in this set, so trimming
// leaves them in place.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_ws_view(std::string_view s) {
  // Cheap ASCII exits first; most values are plain ASCII.
  size_t b = 0, e = s.size();
  // The cast matters where char is signed: a byte such as 0xC2 would be negative, pass the test
  // below 0x80 and be taken for ASCII.
  while (b < e && static_cast<unsigned char>(s[b]) < 0x80 &&
         is_unicode_space(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 0x80 &&
         is_unicode_space(static_cast<unsigned char>(s[e - 1])))
    --e;
  s = s.substr(b, e - b);
  // An ASCII end that survived the loops is not a space, so two of them mean the work is done. If
  // either end is not ASCII, it may be a wide space with more spaces behind it, as in U+00A0
  // followed by a blank, and the slower walk is needed.
  bool ascii_ends = s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                                  static_cast<unsigned char>(s.back()) < 0x80);
  if (ascii_ends) return s;
  // Walk the code points and cut at byte offsets, so the bytes between the ends
  // come back exactly as given (an invalid byte counts as a non-space).
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  // `first` equal to the size means no non-space has been seen yet; `last` is one past the end of
  // the latest one. For C2 A0 78 C2 A0, an x between two no-break spaces, they end as 2 and 3.
  size_t pos = 0, first = s.size(), last = 0;
  while (pos < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + pos, static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    bool space = n > 0 && is_unicode_space(static_cast<char32_t>(cp));
    size_t step = n > 0 ? static_cast<size_t>(n) : 1;
    if (!space) {
      if (first == s.size()) first = pos;
      last = pos + step;
    }
    pos += step;
  }
  // Nothing but spaces: the view is empty but still points into the given text.
  if (first == s.size()) return s.substr(0, 0);
  return s.substr(first, last - first);
}

std::string trim_ws(std::string_view s) { return std::string(trim_ws_view(s)); }

namespace {

utf8proc_category_t cat(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool is_cased(char32_t c) {
  auto k = cat(c);
  if (k == UTF8PROC_CATEGORY_LU || k == UTF8PROC_CATEGORY_LL || k == UTF8PROC_CATEGORY_LT) return true;
  // Other_Lowercase / Other_Uppercase without a case mapping and not ignorable:
  // ª, º and the squared, parenthesised and negative capital Latin letters.
  if (c == 0x00AA || c == 0x00BA || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
      (c >= 0x1F170 && c <= 0x1F189))
    return true;
  // Catches characters that have a case pair though their category is not a letter, such as the
  // small Roman numeral U+2170 and the circled letter U+24D0.
  return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c);
}

// Marks, format characters, modifiers and in-word punctuation, which do not end a word when
// looking for the letters around a sigma. A character can be both cased and ignorable, so
// is_final_sigma asks this question first.
bool is_case_ignorable(char32_t c) {
  auto k = cat(c);
  return k == UTF8PROC_CATEGORY_MN || k == UTF8PROC_CATEGORY_ME || k == UTF8PROC_CATEGORY_CF ||
         k == UTF8PROC_CATEGORY_LM || k == UTF8PROC_CATEGORY_SK || c == U'\'' || c == U'.' || c == U':' ||
         c == 0x00B7 || c == 0x00AD || c == 0x2018 || c == 0x2019 || c == 0x2024 || c == 0xFE52 ||
         c == 0xFF07 || c == 0xFF0E ||
         // the rest of Word_Break MidLetter
         c == 0x0387 || c == 0x055F || c == 0x05F4 || c == 0x2027 || c == 0xFE13 || c == 0xFE55 ||
         c == 0xFF1A;
}

// Final_Sigma: preceded by a cased letter and not followed by one, skipping
// case-ignorable code points on both sides.
bool is_final_sigma(const std::u32string& u, size_t i) {
  // In ΟΔΟΣ the sigma has a letter before it and none after, so it is final. A sigma standing
  // alone, or first in its word, has no cased letter before it and is not.
  size_t j = i;
  bool before = false;
  while (j > 0) {
    char32_t c = u[--j];
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  if (!before) return false;
  // The first character that is not ignorable decides; a space or a digit ends the word just as
  // the end of the text does.
  for (size_t k = i + 1; k < u.size(); ++k) {
    if (is_case_ignorable(u[k])) continue;
    return !is_cased(u[k]);
  }
  return true;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

char32_t lower_char(char32_t cp) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

// Title case differs from upper case for digraphs: U+01C6 gives U+01C5, with only its first part
// capital, where upper case gives U+01C4.
char32_t title_char(char32_t cp) {
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(cp)));
}

std::string js_lower(std::string_view s) {
  // Plain ASCII has no special mappings, so lowering it in place gives the same result as the path
  // below without decoding.
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::u32string u = to_u32(s);
  std::string out;
  // The result may outgrow the input, as U+0130 goes from two bytes to three. The extra room is
  // only a hint; the string still grows when needed.
  out.reserve(s.size() + 4);
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c == 0x0130) {  // İ -> i + combining dot above
      append_utf8(out, U'i');
      append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {
      // Looks at the undecorated input `u`, not at `out`, so letters already lowered do not affect
      // the decision.
      append_utf8(out, is_final_sigma(u, i) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, lower_char(c));
    }
  }
  return out;
}

namespace {
// Every unconditional multi-character upper-case mapping of SpecialCasing.txt
// (Latin ligatures, Armenian, Greek with iota subscript); the rest map one to one.
const char32_t* special_upper(char32_t c) {
  // A null result tells unicode_upper to use the library's one-to-one mapping. The strings are
  // literals, so they stay valid for the whole run, and their closing zero is what the caller's
  // loop stops at.
  switch (c) {
    case 0x00DF:
      return U"SS";
    case 0xFB00:
      return U"FF";
    case 0xFB01:
      return U"FI";
    case 0xFB02:
      return U"FL";
    case 0xFB03:
      return U"FFI";
    case 0xFB04:
      return U"FFL";
    // Two ligatures share one result, so upper-casing cannot be undone from the text alone.
    case 0xFB05:
      return U"ST";
    case 0xFB06:
      return U"ST";
    case 0x0587:
      return U"\u0535\u0552";
    case 0xFB13:
      return U"\u0544\u0546";
    case 0xFB14:
      return U"\u0544\u0535";
    case 0xFB15:
      return U"\u0544\u053B";
    case 0xFB16:
      return U"\u054E\u0546";
    case 0xFB17:
      return U"\u0544\u053D";
    case 0x0149:
      return U"\u02BCN";
    // Where no single capital carries the marks, the plain capital comes first and the combining
    // marks follow in order: U+0390 becomes iota, U+0308, U+0301.
    case 0x0390:
      return U"\u0399\u0308\u0301";
    case 0x03B0:
      return U"\u03A5\u0308\u0301";
    case 0x01F0:
      return U"J\u030C";
    case 0x1E96:
      return U"H\u0331";
    case 0x1E97:
      return U"T\u0308";
    case 0x1E98:
      return U"W\u030A";
    case 0x1E99:
      return U"Y\u030A";
    case 0x1E9A:
      return U"A\u02BE";
    case 0x1F50:
      return U"\u03A5\u0313";
    case 0x1F52:
      return U"\u03A5\u0313\u0300";
    case 0x1F54:
      return U"\u03A5\u0313\u0301";
    case 0x1F56:
      return U"\u03A5\u0313\u0342";
    case 0x1FB6:
      return U"\u0391\u0342";
    case 0x1FC6:
      return U"\u0397\u0342";
    case 0x1FD2:
      return U"\u0399\u0308\u0300";
    case 0x1FD3:
      return U"\u0399\u0308\u0301";
    case 0x1FD6:
      return U"\u0399\u0342";
    case 0x1FD7:
      return U"\u0399\u0308\u0342";
    case 0x1FE2:
      return U"\u03A5\u0308\u0300";
    case 0x1FE3:
      return U"\u03A5\u0308\u0301";
    case 0x1FE4:
      return U"\u03A1\u0313";
    case 0x1FE6:
      return U"\u03A5\u0342";
    case 0x1FE7:
      return U"\u03A5\u0308\u0342";
    case 0x1FF6:
      return U"\u03A9\u0342";
    // From here the iota written under the letter becomes a full capital iota, U+0399, after it.
    // The small and title-case forms meet in one result: U+1F80 and U+1F88 both give U+1F08
    // U+0399.
    case 0x1F80:
      return U"\u1F08\u0399";
    case 0x1F81:
      return U"\u1F09\u0399";
    case 0x1F82:
      return U"\u1F0A\u0399";
    case 0x1F83:
      return U"\u1F0B\u0399";
    case 0x1F84:
      return U"\u1F0C\u0399";
    case 0x1F85:
      return U"\u1F0D\u0399";
    case 0x1F86:
      return U"\u1F0E\u0399";
    case 0x1F87:
      return U"\u1F0F\u0399";
    case 0x1F88:
      return U"\u1F08\u0399";
    case 0x1F89:
      return U"\u1F09\u0399";
    case 0x1F8A:
      return U"\u1F0A\u0399";
    case 0x1F8B:
      return U"\u1F0B\u0399";
    case 0x1F8C:
      return U"\u1F0C\u0399";
    case 0x1F8D:
      return U"\u1F0D\u0399";
    case 0x1F8E:
      return U"\u1F0E\u0399";
    case 0x1F8F:
      return U"\u1F0F\u0399";
    case 0x1F90:
      return U"\u1F28\u0399";
    case 0x1F91:
      return U"\u1F29\u0399";
    case 0x1F92:
      return U"\u1F2A\u0399";
    case 0x1F93:
      return U"\u1F2B\u0399";
    case 0x1F94:
      return U"\u1F2C\u0399";
    case 0x1F95:
      return U"\u1F2D\u0399";
    case 0x1F96:
      return U"\u1F2E\u0399";
    case 0x1F97:
      return U"\u1F2F\u0399";
    case 0x1F98:
      return U"\u1F28\u0399";
    case 0x1F99:
      return U"\u1F29\u0399";
    case 0x1F9A:
      return U"\u1F2A\u0399";
    case 0x1F9B:
      return U"\u1F2B\u0399";
    case 0x1F9C:
      return U"\u1F2C\u0399";
    case 0x1F9D:
      return U"\u1F2D\u0399";
    case 0x1F9E:
      return U"\u1F2E\u0399";
    case 0x1F9F:
      return U"\u1F2F\u0399";
    case 0x1FA0:
      return U"\u1F68\u0399";
    case 0x1FA1:
      return U"\u1F69\u0399";
    case 0x1FA2:
      return U"\u1F6A\u0399";
    case 0x1FA3:
      return U"\u1F6B\u0399";
    case 0x1FA4:
      return U"\u1F6C\u0399";
    case 0x1FA5:
      return U"\u1F6D\u0399";
    case 0x1FA6:
      return U"\u1F6E\u0399";
    case 0x1FA7:
      return U"\u1F6F\u0399";
    case 0x1FA8:
      return U"\u1F68\u0399";
    case 0x1FA9:
      return U"\u1F69\u0399";
    case 0x1FAA:
      return U"\u1F6A\u0399";
    case 0x1FAB:
      return U"\u1F6B\u0399";
    case 0x1FAC:
      return U"\u1F6C\u0399";
    case 0x1FAD:
      return U"\u1F6D\u0399";
    case 0x1FAE:
      return U"\u1F6E\u0399";
    case 0x1FAF:
      return U"\u1F6F\u0399";
    case 0x1FB3:
      return U"\u0391\u0399";
    case 0x1FBC:
      return U"\u0391\u0399";
    case 0x1FC3:
      return U"\u0397\u0399";
    case 0x1FCC:
      return U"\u0397\u0399";
    case 0x1FF3:
      return U"\u03A9\u0399";
    case 0x1FFC:
      return U"\u03A9\u0399";
    case 0x1FB2:
      return U"\u1FBA\u0399";
    case 0x1FB4:
      return U"\u0386\u0399";
    case 0x1FC2:
      return U"\u1FCA\u0399";
    case 0x1FC4:
      return U"\u0389\u0399";
    case 0x1FF2:
      return U"\u1FFA\u0399";
    case 0x1FF4:
      return U"\u038F\u0399";
    // With both an accent and an iota, the combining mark U+0342 must come before U+0399, or it
    // would attach to the iota instead of the main letter.
    case 0x1FB7:
      return U"\u0391\u0342\u0399";
    case 0x1FC7:
      return U"\u0397\u0342\u0399";
    case 0x1FF7:
      return U"\u03A9\u0342\u0399";
    default:
      return nullptr;
  }
}
}  // namespace

std::string unicode_upper(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  out.reserve(s.size() + 4);
  for (char32_t c : u) {
    // The table is asked first because the library call can return only one code point: "straße"
    // needs two for its ß to become "STRASSE".
    if (const char32_t* m = special_upper(c)) {
      for (; *m; ++m) append_utf8(out, *m);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

// Combining marks are not letters here, so an e followed by U+0301 is a letter and then a
// non-letter, while the single character é is one letter.
bool is_letter(char32_t c) {
  switch (cat(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_letter_or_digit(char32_t c) {
  if (is_letter(c)) return true;
  auto k = cat(c);
  // Wider than 0 to 9: digits of other scripts, Roman numeral characters, superscripts and
  // fractions such as ½ count too.
  return k == UTF8PROC_CATEGORY_ND || k == UTF8PROC_CATEGORY_NL || k == UTF8PROC_CATEGORY_NO;
}

std::string shorten(std::string_view text, std::size_t max, bool ellipsis) {
  const std::u32string cps = to_u32(text);
  // The limit counts code points, not bytes. Text within it is returned byte for byte, even where
  // invalid; only text that is cut gets U+FFFD for its bad bytes.
  if (cps.size() <= max) return std::string(text);
  std::string out = to_utf8(std::u32string_view(cps).substr(0, max));
  // The ellipsis comes on top of the limit: "abcdef" with a max of 3 gives "abc…", four code
  // points.
  if (ellipsis) out += "\u2026";
  return out;
}

}  // namespace tarnwick
