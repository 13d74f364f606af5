#pragma once
// The local DWT scheduler. It never builds a DWT payload: it calls the
// backend's batch-submission function (invoke_auto_dwt_submitter) on the
// schedule of the settings while auto-submit is on, and at once on run_once.
// Every run whose call returned writes last_dwt_run_at through the settings
// store, so the schedule survives a restart.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/dwt_trigger.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

class SupabaseClient;
class SettingsStore;
class StopEvent;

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
  std::chrono::milliseconds call_timeout = kDwtTriggerTimeout;
  // How long the destructor waits for the loop thread before leaving it to end
  // by itself (a run may take minutes; its callbacks no longer run).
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
  // Stops the loop and lets no callback through from then on. Joins the loop
  // thread when it ends within the grace time; a thread still inside a run is
  // left to finish it on its own (it holds everything it uses).
  ~DwtSubmitEngine();
  DwtSubmitEngine(const DwtSubmitEngine&) = delete;
  DwtSubmitEngine& operator=(const DwtSubmitEngine&) = delete;

  // Starts the schedule loop unless running.
  void start();
  // Ends the loop; returns at once. A run under way finishes and reports.
  void stop();
  // One run now on the calling thread, whatever the schedule and the switch say.
  void run_once();
  // No callback runs after this returns (one running on another thread is waited for).
  void disconnect();

  // The schedule of the process-wide settings, now.
  static LocalTime next_run_due_at();
  static bool is_due();

  std::atomic<bool> running{false};

  struct State;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<StopEvent> finished;
  };
  std::shared_ptr<State> state_;
  std::vector<Worker> workers_;
};

}  // namespace tarnwick
