#pragma once
// The watch folder's files as the pass names and prepares them: its
// subfolders, the stamped names files are moved under, local time texts.
#include <filesystem>
#include <optional>
#include <string>

#include "util/time.h"

namespace tarnwick::folder_watch_detail {

// "20250314_091527" with `stamp`, else "09:15:27".
std::string local_fmt(LocalTime t, bool stamp);

// The status when another copy of the program holds the folder.
std::string busy_folder_text(const std::filesystem::path& watch, const std::string& holder);

// Makes `processed` and `errors` where missing; why not, when they cannot take files.
std::optional<std::string> ensure_subfolders(const std::filesystem::path& watch);

}  // namespace tarnwick::folder_watch_detail
