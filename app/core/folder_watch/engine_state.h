#pragma once
// What a folder watch's loops and passes share: the engine's state (never the
// engine object, which may be destroyed under a pass) and the account a pass
// works under.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "backend/supabase_client.h"
#include "folder_watch/engine.h"
#include "util/engine_lifecycle.h"
#include "util/time.h"

namespace tarnwick {

// ---------------------------------------------------------------------------
// Shared state: the thread and every run_once work on it, never on the engine
// object, so a pass never touches an engine that is being destroyed.

struct FolderWatchEngine::State {
  Record config;
  SyncCallback on_sync;
  ErrorCallback on_error;
  StatusCallback on_status;
  FolderWatchOptions opt;
  LifecycleCore life;
  CallbackGate& gate = life.gate;

  // The backend answered that it has no stage_rows: the passes of this engine
  // read the used tickets and insert in two requests instead.
  std::atomic<bool> stage_rows_missing{false};

  std::mutex mu;  // guards reported_links
  // Links told about: one message while a link stays, not one every pass.
  std::set<std::string> reported_links;

  void sync(const Record& entry) {
    gate.call([&] {
      try {
        if (on_sync) on_sync(entry);
      } catch (...) {
        // the receiver's failure does not change what was staged
      }
    });
  }
  void error(const std::string& message) {
    gate.call([&] {
      try {
        if (on_error) on_error(message);
      } catch (...) {
      }
    });
  }
  void status(bool connected, const std::string& message) {
    gate.call([&] {
      try {
        if (on_status) on_status(connected, message);
      } catch (...) {
      }
    });
  }
  void clear_running(std::uint64_t gen) { life.clear_running(gen); }

  SupabaseClient& client() { return opt.client ? *opt.client : get_client(); }
  LocalTime local_now() const { return opt.local_now ? opt.local_now() : tarnwick::now_local(); }
  std::chrono::steady_clock::time_point steady_now() const {
    return opt.steady_now ? opt.steady_now() : std::chrono::steady_clock::now();
  }
};

namespace folder_watch_detail {

using State = FolderWatchEngine::State;

inline constexpr const char* kNotSignedIn = "Not signed in — please log in again.";

struct UserIds {
  std::string user_id;
  std::string admin_id;
};

// Asked at every pass: the pass stages and checks duplicates under these ids,
// so a profile that could not be read is an outage, never "no owner".
AccountIds resolve_ids(State& st);
// Whether a pass stages through the backend's stage_rows (see stage_file).
bool stages_through_function(const State& st);
// The ids a pass starts with. Through stage_rows the backend takes the account
// from the session itself, so only the session's user id is needed (no
// request) and admin_id stays empty; otherwise resolve_ids.
AccountIds pass_ids(State& st);
std::string account_outage_text(const AccountIds& ids);
std::optional<UserIds> resolve_user(State& st);

}  // namespace folder_watch_detail
}  // namespace tarnwick
