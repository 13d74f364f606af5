#pragma once
// A DWT run is written to the settings file (crash-safe) before its call is
// sent and cleared when the call returns. A program killed during a run thus
// finds, at its next start, a run that may still be under way in the backend
// function: it waits until the call's time-out has passed instead of sending a
// second batch at once, and shows the run's outcome as soon as the function's
// run log has it.
#include <chrono>
#include <optional>
#include <string>

#include "dwt/run_report.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

class SettingsStore;

inline constexpr const char* kDwtRunStartedKey = "dwt_run_started";

struct StartedDwtRun {
  UtcTime at;          // the time-out counts from here, whatever the PC's zone does
  LocalTime at_local;  // for the texts
  std::string admin_id;
  // The process whose call is in flight; empty once no process waits for it
  // (its call was cancelled, or the record was read back from an earlier run).
  std::string process;
};

Record started_run_record(const StartedDwtRun& run);
// The run recorded in a settings snapshot; none when absent or unreadable.
std::optional<StartedDwtRun> read_started_run(const Record& settings);
// A token of this process, told apart from an earlier run of the program.
const std::string& dwt_process_token();

struct InterruptedRun {
  enum class State {
    None,      // no run of this account is left unfinished
    Waiting,   // started less than the time-out ago: no new run before `until`
    Finished,  // the function's log has its outcome
    Expired,   // the time-out has passed without an outcome: runs go on
  };
  State state = State::None;
  StartedDwtRun run;
  LocalTime until_local{};
  Record outcome;  // the log entry, when Finished
};

// What a recorded run means now. `log` is the account's run log, newest first;
// its first entry written at or after the start (less a little clock skew) is
// the run's outcome. A run of another account, or one whose call this process
// still waits for, is None.
InterruptedRun assess_interrupted_run(const std::optional<StartedDwtRun>& started,
                                      const std::string& admin_id, const std::string& own_process,
                                      const Record& log, UtcTime now, std::chrono::milliseconds timeout);

// Assesses the store's record and acts on it: a finished or expired run is
// cleared, and a finished one moves last_dwt_run_at to its start when that is
// later, as a run whose call returned would have.
InterruptedRun settle_interrupted_run(SettingsStore& store, const std::string& admin_id, const Record& log,
                                      UtcTime now, std::chrono::milliseconds timeout);

// "A DWT run started at 14:05 may still be running — waiting until 14:10
// before the next run."
std::string dwt_wait_text(const InterruptedRun& run);
// The engine's report for a run that was not started because of `run`: a
// notice (Waiting) or the interrupted run's outcome (Finished); see
// dwt_run_done_line.
Record dwt_interrupted_reply(const InterruptedRun& run);

}  // namespace tarnwick
