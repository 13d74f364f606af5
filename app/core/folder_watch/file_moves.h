#pragma once
// Moving a CSV file out of the watch folder without ever replacing a file that
// is already there. A plain rename replaces its target silently on Linux, and a
// file in `processed` or `errors` is the only record of an earlier import.
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick {

// Renames `from` to `to` in one step; fails with std::errc::file_exists (or the
// platform's own reason) when `to` exists, leaving both files untouched.
// Throws std::filesystem::filesystem_error naming both paths.
void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, reporting through `ec` instead of throwing.
void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) noexcept;

// A path as UTF-8 text in the platform's own form (backslashes on Windows).
std::string native_path_text(const std::filesystem::path& p);
// A UTF-8 text as a path (the narrow encoding on Windows is not UTF-8).
std::filesystem::path path_from_utf8(const std::string& text);
// A file name (or any path) as UTF-8 text, separators as they are.
std::string utf8_of(const std::filesystem::path& p);

}  // namespace tarnwick
