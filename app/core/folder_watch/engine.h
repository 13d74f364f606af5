#pragma once
// The folder watch: reads the weighbridge's CSV exports from the watch folder
// into the account's Import queue (wtn_import_staging), reports every row, and
// moves each file into `processed` or `errors`. Runs as a poller on a thread
// of its own (start/stop) or as one pass on the caller's thread (run_once).
//
// What holds whatever happens (the process killed, the backend gone, a move
// refused): every CSV file is in the watch folder, in `processed` or in
// `errors`, and a file leaves the watch folder only after each of its rows was
// staged, found already used, or refused by the backend. A file that is left
// is read again by the next pass, where its rows staged meanwhile are
// duplicates. An unreachable backend is not a refusal, and neither is a
// gateway's 502, 503 or 504: the pass stops at that row and leaves the file for
// the next pass. A file whose used tickets could not be read completely is not
// staged at all. While a pass works on a folder it holds the folder's lock file
// (see pass_lock.h), so another process or PC skips that folder meanwhile.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folder_watch/file_names.h"
#include "folder_watch/watch_files.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

class SupabaseClient;
class EngineLifecycle;

// What a test (or a caller with its own client) may put in place of the
// defaults. Every member is optional.
struct FolderWatchOptions {
  // The backend client; null uses get_client().
  std::shared_ptr<SupabaseClient> client;
  // A file whose size or modification time changed less than this long ago is
  // still being written and waits for a later pass.
  std::chrono::milliseconds settle_time{2000};
  // Local time for the activity entries' "ts" and the moved files' stamps.
  std::function<LocalTime()> local_now;
  // Monotonic time for telling how long a file has looked the same.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // Reads a file into data rows; null uses read_data_rows.
  std::function<std::vector<std::vector<std::string>>(const std::filesystem::path&, int)> read_rows;
  // Rows sent per staging request at most (requests also stay under a byte
  // cap, see StagingWindow); 1 sends each row on its own.
  std::size_t staging_batch_rows = 1000;
  // Stage through the backend's stage_rows (the used-ticket check and the
  // insert in one request) when it has it; false always reads the used
  // tickets and inserts in requests of their own, as for a backend without it.
  bool stage_through_function = true;
  // How long the destructor waits for a loop, whose transfers it has
  // cancelled, before leaving it to end on its own.
  std::chrono::milliseconds destroy_grace{2000};
};

class FolderWatchEngine {
 public:
  using SyncCallback = std::function<void(const Record&)>;
  using ErrorCallback = std::function<void(const std::string&)>;
  using StatusCallback = std::function<void(bool, const std::string&)>;

  FolderWatchEngine(Record config, SyncCallback on_sync = {}, ErrorCallback on_error = {},
                    StatusCallback on_status = {});
  FolderWatchEngine(Record config, SyncCallback on_sync, ErrorCallback on_error, StatusCallback on_status,
                    FolderWatchOptions options);
  // shutdown(), then waits for the loops; one that has not ended within the
  // grace time ends on its own, with the shared state, client and options it
  // holds (so the options' functions must stay callable until then), and is
  // joined by the program's thread owner at exit.
  ~FolderWatchEngine();
  FolderWatchEngine(const FolderWatchEngine&) = delete;
  FolderWatchEngine& operator=(const FolderWatchEngine&) = delete;

  // Starts the poller unless it is running.
  void start();
  // Asks the poller to stop; returns at once. A stop during the wait between
  // passes takes effect at once; one during a pass cancels the pass's request
  // in flight, and the pass ends there, as if the program had ended: the
  // file stays for the next pass, and nothing is reported as failed.
  void stop();
  // One pass on the calling thread; returns when it is done. Its closing
  // status counts every CSV file the pass listed, whatever became of it.
  void run_once();
  // No callback runs after this returns (one running on another thread is
  // waited for). For a receiver that goes away before the engine.
  void disconnect();
  // For sign-out and closing: disconnect(), stop(), and cancel the requests
  // of run_once calls under way on other threads too.
  void shutdown();

  std::atomic<bool> running{false};

  // (user id, admin id); none when nobody is signed in or when the backend
  // could not be asked (see resolve_account).
  std::optional<std::pair<std::string, std::string>> _resolve_user();
  // Ticket ids already used in the account: staged rows' mapped_data.ticket_id
  // and dockets' weighbridge_ref, read in pages of 1000 ordered by id. Throws
  // std::runtime_error unless both sources answered completely (a refusal, no
  // answer, a body that is not a list of rows): a pass then stages nothing of
  // the file, which would otherwise be staged again.
  std::set<std::string> _fetch_existing_tickets(const std::string& admin_id);
  // One file of a pass, holding the pass lock of the file's folder; reports
  // through the callbacks. A failure the steps do not handle (an unreadable
  // file, a refused move) reaches the caller.
  void _process_file(const std::filesystem::path& file, const std::filesystem::path& processed,
                     const std::filesystem::path& errors, const Record& col_map, int skip_rows,
                     const std::string& weight_unit, const std::string& user_id, const std::string& admin_id);

  struct State;

 private:
  std::shared_ptr<State> state_;
  // The current loop and any stopped one still finishing its pass.
  std::unique_ptr<EngineLifecycle> life_;
};

}  // namespace tarnwick
