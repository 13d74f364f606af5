#pragma once
// Weighbridge CSV files: bytes to text, text to records, a file to data rows.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using CsvRow = std::vector<std::string>;

// The file could not be opened for lack of permission: on Windows this is what
// a file still held open by the weighbridge software looks like.
class FileLockedError : public std::runtime_error {
 public:
  FileLockedError(const std::string& what, int err) : std::runtime_error(what), err_(err) {}
  int error_code() const noexcept { return err_; }

 private:
  int err_;
};

enum class CsvEncoding { utf8, windows_1252, latin_1, utf16le, utf16be };

// Which decoding decode_csv_bytes uses for these bytes.
CsvEncoding detect_csv_encoding(std::string_view bytes);
// UTF-16 when the bytes start with its byte-order mark (what "Unicode text" exports
// are), else UTF-8 (a leading byte-order mark dropped), else Windows-1252 unless one
// of its undefined bytes occurs, else ISO-8859-1. The marks are dropped; a broken
// UTF-16 unit becomes U+FFFD. The result is always valid UTF-8.
std::string decode_csv_bytes(std::string_view bytes);

// Splits text into records: comma-separated, double-quoted fields may hold
// commas, line breaks and doubled quotes; a record ends at CR LF, LF or CR
// outside quotes. Nothing is trimmed. An empty line is a record without cells.
std::vector<CsvRow> parse_csv(std::string_view text);
// The same, handing each record to `sink` instead of keeping them all; the
// record may be moved from.
void parse_csv(std::string_view text, const std::function<void(CsvRow&)>& sink);

// True when the record has no cells or every cell is empty or white space.
bool is_blank_record(const CsvRow& record);

// Decoded, NUL characters removed (PostgreSQL text cannot hold them), split, the
// first skip_rows records dropped, then every blank one.
std::vector<CsvRow> data_rows_from_bytes(std::string_view bytes, int skip_rows);
// The same for a file. Throws FileLockedError when the file cannot be opened
// for lack of permission (EACCES / EPERM), std::system_error for any other
// failure to open or read it. A link is not followed (it fails to open).
std::vector<CsvRow> read_data_rows(const std::filesystem::path& path, int skip_rows);

// Maps an errno from opening or reading a file to the error read_data_rows
// throws. The message leaves the file's name to the caller.
[[noreturn]] void throw_file_error(int err);

}  // namespace tarnwick
