#include "folder_watch/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "util/unicode.h"

namespace tarnwick {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool cp1252_undefined(unsigned char b) { return b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] == 0; }

// Single-byte text to UTF-8 through a code point per byte. Every code point
// of both code pages lies below U+10000: two bytes below U+0800, else three.
// The output is sized exactly first, so a huge file is not grown by copies.
template <class Map>
std::string decode_single_byte(std::string_view bytes, Map map) {
  char enc[256][3];
  unsigned char len[256];
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = b < 0x80 ? char32_t(b) : map(static_cast<unsigned char>(b));
    if (cp < 0x80) {
      enc[b][0] = static_cast<char>(cp);
      len[b] = 1;
    } else if (cp < 0x800) {
      enc[b][0] = static_cast<char>(0xC0 | (cp >> 6));
      enc[b][1] = static_cast<char>(0x80 | (cp & 0x3F));
      len[b] = 2;
    } else {
      enc[b][0] = static_cast<char>(0xE0 | (cp >> 12));
      enc[b][1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      enc[b][2] = static_cast<char>(0x80 | (cp & 0x3F));
      len[b] = 3;
    }
  }
  size_t total = 0;
  for (char c : bytes) total += len[static_cast<unsigned char>(c)];
  std::string out(total, '\0');
  char* o = out.data();
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    o[0] = enc[b][0];
    if (len[b] > 1) {
      o[1] = enc[b][1];
      if (len[b] > 2) o[2] = enc[b][2];
    }
    o += len[b];
  }
  return out;
}

const char* skip_line_break(const char* p, const char* end) {
  if (*p == '\r') {
    ++p;
    if (p < end && *p == '\n') ++p;
    return p;
  }
  return p + 1;
}

// Every record in file order. The parser never looks back, so each byte is
// visited once whatever the input: unbalanced quotes take the rest of the
// text into one field instead of failing.
template <class Sink>
void parse_records(std::string_view text, Sink&& sink) {
  const char* p = text.data();
  const char* const end = p + text.size();
  CsvRow rec;
  std::string field;
  while (p < end) {
    rec.clear();
    if (*p == '\r' || *p == '\n') {  // empty line: a record without cells
      p = skip_line_break(p, end);
      sink(rec);
      continue;
    }
    for (;;) {
      field.clear();
      if (p < end && *p == '"') {
        ++p;
        for (;;) {
          const void* hit = std::memchr(p, '"', static_cast<size_t>(end - p));
          if (hit == nullptr) {
            field.append(p, end);
            p = end;
            break;
          }
          const char* q = static_cast<const char*>(hit);
          field.append(p, q);
          p = q + 1;
          if (p < end && *p == '"') {
            field.push_back('"');
            ++p;
            continue;
          }
          break;
        }
      }
      // Unquoted text, or whatever follows a closing quote before the next
      // comma or line break: kept as it stands, quotes included.
      const char* q = p;
      while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
      field.append(p, q);
      p = q;
      rec.push_back(std::move(field));
      if (p < end && *p == ',') {
        ++p;
        continue;  // a comma at the very end still opens an empty last cell
      }
      if (p < end) p = skip_line_break(p, end);
      break;
    }
    const size_t cells = rec.size();
    sink(rec);
    rec.clear();
    rec.reserve(cells);
  }
}

bool is_blank_cell(const std::string& cell) {
  for (size_t i = 0; i < cell.size(); ++i) {
    auto c = static_cast<unsigned char>(cell[i]);
    if (c >= 0x80) return trim_ws_view(std::string_view(cell).substr(i)).empty();
    if (!is_unicode_space(c)) return false;
  }
  return true;
}

// Length of the leading run of ASCII bytes, eight at a time: exports are
// mostly ASCII, and only what follows needs a UTF-8 check.
size_t ascii_prefix_length(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string_view without_bom(std::string_view utf8) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return utf8;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 after its two-byte mark. Surrogate pairs make one code point; a lone
// surrogate, or an odd last byte, becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  constexpr char32_t kReplacement = 0xFFFD;
  bytes.remove_prefix(2);
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_as(std::string_view bytes, CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::utf8:
      return std::string(without_bom(bytes));
    case CsvEncoding::utf16le:
      return decode_utf16(bytes, true);
    case CsvEncoding::utf16be:
      return decode_utf16(bytes, false);
    case CsvEncoding::windows_1252:
      return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
        return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char32_t{b};
      });
    case CsvEncoding::latin_1:
      break;
  }
  return decode_single_byte(bytes, [](unsigned char b) -> char32_t { return b; });
}

}  // namespace

CsvEncoding detect_csv_encoding(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return CsvEncoding::utf16le;
  if (bytes.substr(0, 2) == "\xFE\xFF") return CsvEncoding::utf16be;
  if (is_valid_utf8(bytes.substr(ascii_prefix_length(bytes)))) return CsvEncoding::utf8;
  for (char c : bytes)
    if (cp1252_undefined(static_cast<unsigned char>(c))) return CsvEncoding::latin_1;
  return CsvEncoding::windows_1252;
}

std::string decode_csv_bytes(std::string_view bytes) { return decode_as(bytes, detect_csv_encoding(bytes)); }

std::vector<CsvRow> parse_csv(std::string_view text) {
  std::vector<CsvRow> out;
  parse_records(text, [&](CsvRow& r) { out.push_back(std::move(r)); });
  return out;
}

void parse_csv(std::string_view text, const std::function<void(CsvRow&)>& sink) {
  parse_records(text, [&](CsvRow& r) { sink(r); });
}

bool is_blank_record(const CsvRow& record) {
  for (const auto& cell : record)
    if (!is_blank_cell(cell)) return false;
  return true;
}

std::vector<CsvRow> data_rows_from_bytes(std::string_view bytes, int skip_rows) {
  // Valid UTF-8 is split where it lies; only the other encodings need a new text.
  std::string decoded;
  std::string_view text;
  const CsvEncoding encoding = detect_csv_encoding(bytes);
  if (encoding == CsvEncoding::utf8) {
    text = without_bom(bytes);
  } else {
    decoded = decode_as(bytes, encoding);
    text = decoded;
  }
  if (text.find('\0') != std::string_view::npos) {
    std::string cleaned(text);
    cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), '\0'), cleaned.end());
    decoded = std::move(cleaned);
    text = decoded;
  }
  std::vector<CsvRow> out;
  long long to_skip = skip_rows > 0 ? skip_rows : 0;
  // Skipped and blank records are dropped as they come, so a huge file of
  // empty lines or lone commas never sits in memory as records.
  parse_records(text, [&](CsvRow& r) {
    if (to_skip > 0) {
      --to_skip;
      return;
    }
    if (!is_blank_record(r)) out.push_back(std::move(r));
  });
  return out;
}

void throw_file_error(int err) {
  if (err == EACCES || err == EPERM)
    throw FileLockedError("cannot open the file: " + std::generic_category().message(err), err);
  throw std::system_error(err, std::generic_category(), "cannot read the file");
}

std::vector<CsvRow> read_data_rows(const std::filesystem::path& path, int skip_rows) {
  errno = 0;
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> f(_wfopen(path.c_str(), L"rb"));
  // Windows refuses to open a folder with EACCES, the code of a held file.
  if (!f && errno == EACCES) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw_file_error(EISDIR);
  }
#else
  // The listing skips links; one put in the file's place since is not followed either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_file_error(errno != 0 ? errno : EIO);
  std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "rb"));
  if (!f) ::close(fd);
#endif
  if (!f) throw_file_error(errno != 0 ? errno : EIO);
  // Read straight into the buffer; the size is only a hint, since the file
  // may still grow or shrink while it is read.
  std::string bytes;
  std::error_code ec;
  const auto hint = std::filesystem::file_size(path, ec);
  size_t chunk = !ec && hint > 0 ? static_cast<size_t>(hint) + 1 : size_t{1} << 16;
  size_t used = 0;
  for (;;) {
    bytes.resize(used + chunk);
    const size_t n = std::fread(bytes.data() + used, 1, chunk, f.get());
    used += n;
    if (n < chunk) {
      if (std::ferror(f.get())) throw_file_error(errno != 0 ? errno : EIO);
      break;
    }
    chunk = std::max(chunk, size_t{1} << 16);
  }
  bytes.resize(used);
  return data_rows_from_bytes(bytes, skip_rows);
}

}  // namespace tarnwick
