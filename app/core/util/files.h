#pragma once
// Whole-file reading and crash-safe replacing, and the user's home folder:
// the settings file and the remembered session are kept the same way.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick {

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& p);

// Writes the text to a new file beside the target (owner-only on POSIX),
// flushes it to disk and renames it over the target, so a crash leaves the
// old file or the new one, never a part. On failure nothing is left behind;
// the error is returned and `failed` names the file the step was on.
std::error_code replace_file_atomically(const std::filesystem::path& target, std::string_view text,
                                        std::filesystem::path* failed = nullptr);

// The user's home folder: USERPROFILE (HOMEDRIVE + HOMEPATH) on Windows, HOME
// elsewhere, else the account's entry; the current folder when none is known.
std::filesystem::path home_folder();

}  // namespace tarnwick
