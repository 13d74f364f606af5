/*
 * Classifies directory entries by their own attributes, without following links. The folder
 * listing and the subfolder check both rest on that one classification: the first splits CSV-named
 * entries into files and links, the second turns a kind into a message. Nothing is remembered
 * between calls, so an answer holds only for the moment it was taken.
 */
#include "folder_watch/watch_entries.h"

#include <fmt/format.h>

#include <algorithm>

#include "folder_watch/file_moves.h"
#include "util/text.h"
#include "util/unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

EntryKind entry_kind(const fs::path& p) {
#ifdef _WIN32
  const DWORD attrs = ::GetFileAttributesW(p.c_str());
  // Any failed query ends here, denied access included, so `missing` does not prove that the name
  // is free.
  if (attrs == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  // Tested before the directory bit: a junction carries both attributes and would otherwise pass
  // as a real folder.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
#else
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return EntryKind::missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  return EntryKind::other;
#endif
}

WatchListing list_watch_folder(const fs::path& folder) {
  struct Item {
    std::string sort_key;
    std::string name;
    fs::path path;
    bool link;
  };
  std::vector<Item> items;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = utf8_of(entry.path().filename());
    // The length test comes first because `size() - 4` would wrap around on a shorter name and
    // make substr throw.
    if (name.size() < 4 || !iequals_ascii(std::string_view(name).substr(name.size() - 4), ".csv")) continue;
    const EntryKind kind = entry_kind(entry.path());
    if (kind != EntryKind::file && kind != EntryKind::link) continue;
    items.push_back(Item{js_lower(name), name, entry.path(), kind == EntryKind::link});
  }
  // Equal sort keys fall back to the raw name, so the order never depends on how the directory is
  // iterated.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.name < b.name;
  });
  WatchListing out;
  for (auto& it : items) {
    if (it.link)
      out.links.push_back(std::move(it.name));
    else
      out.files.push_back(std::move(it.path));
  }
  return out;
}

std::optional<std::string> subfolder_problem(const fs::path& sub) {
  switch (entry_kind(sub)) {
    case EntryKind::folder:
      return std::nullopt;
    case EntryKind::link:
      return fmt::format(
          "{} is a link, not a folder inside the watch folder — files are not moved through it",
          native_path_text(sub));
    case EntryKind::missing:
      return fmt::format("Folder {} is missing", native_path_text(sub));
    default:
      return fmt::format("{} is not a folder", native_path_text(sub));
  }
}

}  // namespace tarnwick
