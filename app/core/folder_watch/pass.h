#pragma once
// One pass over the watch folder, and the checks a run makes before its first.
#include <functional>
#include <optional>
#include <string>

#include "folder_watch/engine_state.h"
#include "folder_watch/watch_files.h"

namespace tarnwick::folder_watch_detail {

struct PassResult {
  // Every CSV file the pass listed, whatever became of it: what Sync Now reports.
  size_t listed = 0;
  std::optional<std::string> fatal;  // the run must end with this status
  bool cancelled = false;
  bool busy = false;                          // another process or PC was working on the folder
  std::optional<std::string> account_outage;  // why the account could not be confirmed
  bool signed_out = false;                    // the backend refused the session: the run ends saying so
};

PassResult run_pass(State& st, const FolderWatchConfig& cfg, const UserIds& ids,
                    const std::function<bool()>& cancelled);

// Steps 1 to 4 of a run: the configuration, the folder, the user, the subfolders.
struct Prepared {
  FolderWatchConfig cfg;
  std::string watch_text;
  AccountIds ids;
};

// A poller goes on when the account could not be confirmed (its passes ask
// again); a single pass ends, saying why.
std::optional<Prepared> prepare(State& st, bool poller);

}  // namespace tarnwick::folder_watch_detail
