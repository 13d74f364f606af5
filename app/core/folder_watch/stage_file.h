#pragma once
// Staging one file of a pass: read its rows once it has settled, skip the
// tickets already used, stage the others, report each row, and move the file.
#include <filesystem>
#include <optional>
#include <string>

#include "folder_watch/engine_state.h"
#include "folder_watch/mapping.h"
#include "folder_watch/watch_files.h"

namespace tarnwick::folder_watch_detail {

enum class FileOutcome { moved, left, stop_pass };

struct PassContext {
  State& st;
  const FolderWatchConfig& cfg;
  ColumnMap cols;
  std::filesystem::path processed;
  std::filesystem::path errors;
  UserIds ids;              // admin_id empty while staging through stage_rows
  bool signed_out = false;  // the backend refused the session: the pass stops
  // The account could not be confirmed when it was needed: the pass stops.
  std::optional<std::string> account_outage = std::nullopt;
};

FileOutcome process_file(PassContext& ctx, const std::filesystem::path& file);

}  // namespace tarnwick::folder_watch_detail
