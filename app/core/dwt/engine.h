#pragma once
// The local DWT scheduler. It never builds a DWT payload: it calls the
// backend's batch-submission function (invoke_auto_dwt_submitter) on the
// schedule of the settings while auto-submit is on, and at once on run_once.
// Every run whose call returned writes last_dwt_run_at through the settings
// store, so the schedule survives a restart. One engine never has two runs
// under way, and the process never two batch calls for one account: a due
// check skips while a run is under way, and run_once then reports so through
// on_status and starts nothing. A run's start is written to the settings file
// before its call; a run an earlier start of the program left unfinished is
// waited out (or its outcome taken from the run log) before another batch is
// sent, and the page is told through on_run_done (see interrupted_run.h).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/dwt_trigger.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

class SupabaseClient;
class SettingsStore;
class EngineLifecycle;

// What a test (or a caller with its own client and store) may put in place of
// the defaults. Every member is optional.
struct DwtEngineOptions {
  // null uses get_client().
  std::shared_ptr<SupabaseClient> client;
  // null uses settings().
  std::shared_ptr<SettingsStore> store;
  // The pause between two schedule checks; null keeps kCheckIntervalSeconds.
  std::chrono::milliseconds check_interval{0};
  // The local time for the schedule and last_dwt_run_at.
  std::function<LocalTime()> local_now;
  // The time a run's start is recorded with; a run left unfinished by an
  // earlier start of the program is waited out for call_timeout from it.
  std::function<UtcTime()> utc_now;
  std::chrono::milliseconds call_timeout = kDwtTriggerTimeout;
  // How long the destructor waits for the loop thread, whose transfer it has
  // cancelled, before leaving it to end by itself (its callbacks no longer run).
  std::chrono::milliseconds destroy_grace{2000};
};

class DwtSubmitEngine {
 public:
  static constexpr int kCheckIntervalSeconds = 60;  // _CHECK_INTERVAL_SECONDS

  DwtSubmitEngine(std::function<void()> on_run_start = {},
                  std::function<void(const Record&)> on_run_done = {},
                  std::function<void(const std::string&)> on_run_error = {},
                  std::function<void(bool, const std::string&)> on_status = {});
  DwtSubmitEngine(std::function<void()> on_run_start, std::function<void(const Record&)> on_run_done,
                  std::function<void(const std::string&)> on_run_error,
                  std::function<void(bool, const std::string&)> on_status, DwtEngineOptions options);
  // shutdown(), then waits for the loop threads; one that has not ended within
  // the grace time is joined by the program's thread owner at exit.
  ~DwtSubmitEngine();
  DwtSubmitEngine(const DwtSubmitEngine&) = delete;
  DwtSubmitEngine& operator=(const DwtSubmitEngine&) = delete;

  // Starts the schedule loop unless running.
  void start();
  // Ends the loop and cancels the loop's call in flight; returns at once. A
  // cancelled call reports nothing (neither a reply nor an error) and is not
  // retried; having been sent, it still counts as a run for the schedule.
  void stop();
  // One run now on the calling thread, whatever the schedule and the switch
  // say; when a run is under way already, on_status (running, kRunUnderWayText)
  // and nothing else.
  void run_once();
  // No callback runs after this returns (one running on another thread is waited for).
  void disconnect();
  // For sign-out and closing: disconnect(), stop(), and cancel the calls of
  // run_once under way on other threads too.
  void shutdown();

  static constexpr const char* kRunUnderWayText = "A DWT run is already under way — no new run was started.";

  // The schedule of the process-wide settings, now.
  static LocalTime next_run_due_at();
  static bool is_due();

  std::atomic<bool> running{false};

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<EngineLifecycle> life_;
};

}  // namespace tarnwick
