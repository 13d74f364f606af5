#pragma once
// What lies in the watch folder, examined without following links. A link named like
// an export would import whatever it points at (another user's file, a system file),
// and a `processed` or `errors` that is a link would send files out of the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class EntryKind { file, folder, link, other, missing };

// The entry itself, not what it points at. On Windows every reparse point (a
// symbolic link, a junction, a mount point) counts as a link.
EntryKind entry_kind(const std::filesystem::path& p);

struct WatchListing {
  std::vector<std::filesystem::path> files;  // plain CSV files, sorted as the pass takes them
  std::vector<std::string> links;            // names of CSV-named links, in the same order
};

// The CSV entries lying directly in `folder`. Throws std::filesystem::filesystem_error
// when the folder cannot be listed.
WatchListing list_watch_folder(const std::filesystem::path& folder);

// Why `sub` cannot take moved files (it must be a real folder of its own inside the
// watch folder), or nothing when it can. `sub` is missing only when it could not be made.
std::optional<std::string> subfolder_problem(const std::filesystem::path& sub);

}  // namespace tarnwick
