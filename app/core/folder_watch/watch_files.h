#pragma once
// The watch folder as a pass finds it: its configuration, its CSV files, its
// subfolders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace tarnwick {

// A watch folder pass's configuration with its defaults filled in.
struct FolderWatchConfig {
  std::filesystem::path watch_folder;
  Record col_map = Record::object();
  int skip_rows = 0;
  std::string weight_unit = "kg";
  double poll_interval_seconds = 60;
};
FolderWatchConfig read_folder_watch_config(const Record& config);

// The CSV files lying directly in `folder` (names ending in ".csv" in any case),
// sorted by name without regard to case; links are not files here (see
// list_watch_folder). Throws std::filesystem::filesystem_error.
std::vector<std::filesystem::path> list_csv_files(const std::filesystem::path& folder);

namespace folder_watch_detail {

// The status when another copy of the program holds the folder.
std::string busy_folder_text(const std::filesystem::path& watch, const std::string& holder);

// Makes `processed` and `errors` where missing; why not, when they cannot take files.
std::optional<std::string> ensure_subfolders(const std::filesystem::path& watch);

}  // namespace folder_watch_detail
}  // namespace tarnwick
