/*
 * Reads the folder-watch settings out of a loosely typed record and prepares the subfolders that
 * files are moved to. A setting of the wrong type, or a number that is not above zero, is passed
 * over silently and the config's default stays. Subfolder problems come back as text, while
 * listing the folder may throw.
 */
#include "folder_watch/watch_files.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "folder_watch/file_moves.h"
#include "folder_watch/watch_entries.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace folder_watch_detail {

std::string busy_folder_text(const fs::path& watch, const std::string& holder) {
  return fmt::format(
      "Watch folder {} is in use by another copy of the program{} — this poll was skipped, will retry next "
      "poll",
      native_path_text(watch), holder.empty() ? std::string() : " (" + holder + ")");
}

// Stops at the first problem, so `processed` may already have been made when `errors` fails. No
// value means both are real folders.
std::optional<std::string> ensure_subfolders(const fs::path& watch) {
  for (const char* sub : {"processed", "errors"}) {
    const fs::path p = watch / sub;
    std::error_code ec;
    const EntryKind kind = entry_kind(p);
    if (kind == EntryKind::folder) continue;
    // Moving through a link would send the files out of the watch folder.
    if (kind == EntryKind::link) return subfolder_problem(p);
    // One level only: a watch folder that has gone away is not made again.
    fs::create_directory(p, ec);
    // The kind is read again because create_directory reports no error when the name already leads
    // to a directory, even through a link.
    if (ec || entry_kind(p) != EntryKind::folder)
      return fmt::format("Cannot create folder {}: {}", native_path_text(p),
                         ec ? ec.message() : std::string("a file of that name is in the way"));
  }
  return std::nullopt;
}

}  // namespace folder_watch_detail

FolderWatchConfig read_folder_watch_config(const Record& config) {
  FolderWatchConfig c;
  const Record& folder = field(config, "watch_folder");
  if (folder.is_string()) c.watch_folder = path_from_utf8(folder.get<std::string>());
  const Record& cols = field(config, "col_map");
  if (cols.is_object()) c.col_map = cols;
  const Record& skip = field(config, "skip_rows");
  if (skip.is_number()) {
    const double v = skip.get<double>();
    // The limit is applied before the cast, since converting a double beyond int's range is
    // undefined. Fractions are cut: 2.9 gives 2, and 0.5 gives 0.
    if (std::isfinite(v) && v > 0)
      c.skip_rows =
          v >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(v);
  }
  const Record& unit = field(config, "weight_unit");
  if (unit.is_string() && !unit.get_ref<const std::string&>().empty())
    c.weight_unit = unit.get<std::string>();
  const Record& interval = field(config, "poll_interval_seconds");
  if (interval.is_number()) {
    const double v = interval.get<double>();
    if (std::isfinite(v) && v > 0) c.poll_interval_seconds = v;
  }
  return c;
}

std::vector<fs::path> list_csv_files(const fs::path& folder) { return list_watch_folder(folder).files; }

}  // namespace tarnwick
