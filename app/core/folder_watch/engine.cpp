/*
 * Drives passes over a watch folder, either repeatedly on a loop started through the lifecycle
 * object or once on the caller's thread. Both routes go through prepare() for configuration and
 * account ids, then run_pass(), and turn its result into status and error callbacks. They work on
 * a shared State rather than on the engine object, so a loop can outlast the engine. The loop ends
 * on a stop, a fatal result, a sign-out or an exception, while an account outage is only reported
 * and tried again after the interval.
 */
#include "folder_watch/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "folder_watch/engine_state.h"
#include "folder_watch/existing_tickets.h"
#include "folder_watch/pass.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/stage_file.h"
#include "util/cancel.h"
#include "util/engine_lifecycle.h"
#include "util/stop_event.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono;

using folder_watch_detail::account_outage_text;
using folder_watch_detail::busy_folder_text;
using folder_watch_detail::fetch_existing_tickets;
using folder_watch_detail::kNotSignedIn;
using folder_watch_detail::pass_ids;
using folder_watch_detail::PassContext;
using folder_watch_detail::prepare;
using folder_watch_detail::process_file;
using folder_watch_detail::resolve_user;
using folder_watch_detail::run_pass;
using folder_watch_detail::State;
using folder_watch_detail::UserIds;

namespace {

milliseconds interval_of(double seconds) {
  // Capped before the conversion, as a huge setting would not fit the integer llround returns. The
  // cap is 366 days, 31,622,400,000 ms.
  const double capped = std::min(seconds, 366.0 * 86400.0);
  // At least 1 ms, so zero, negative or tiny settings still give a positive wait: 0.0002 s is 0.2
  // ms, rounds to 0 and becomes 1.
  return milliseconds(std::max<long long>(1, std::llround(capped * 1000.0)));
}

// Runs under its loop's cancel scope (see EngineLifecycle::start).
void poll_loop(const std::shared_ptr<State>& st, const std::shared_ptr<StopEvent>& stop, std::uint64_t gen) {
  try {
    auto prepared = prepare(*st, true);
    if (!prepared) {
      st->clear_running(gen);
      return;
    }
    st->status(true, "Watching " + prepared->watch_text);
    const auto interval = interval_of(prepared->cfg.poll_interval_seconds);
    // The first pass uses the ids prepare() already obtained; later passes ask again, so a
    // sign-out or changed account is noticed between passes.
    AccountIds ids = prepared->ids;
    for (bool first = true; !stop->is_set(); first = false) {
      // Once per pass: a seat user's pass never runs under an owner id guessed
      // during a blip (through stage_rows the backend takes the account itself).
      if (!first) ids = pass_ids(*st);
      // A stop can arrive while pass_ids() is asking. Without this check the loop could go on to
      // report an outage or begin a pass after being told to stop.
      if (stop->is_set()) break;
      if (ids.status == AccountIds::Status::NotSignedIn) {
        st->status(false, kNotSignedIn);
        st->clear_running(gen);
        return;
      }
      if (ids.ok()) {
        auto res =
            run_pass(*st, prepared->cfg, UserIds{ids.user_id, ids.admin_id}, [&] { return stop->is_set(); });
        // Either result ends the loop for good, and a fatal text wins over the sign-out text when
        // both are set.
        if (res.fatal || res.signed_out) {
          st->status(false, res.fatal ? *res.fatal : std::string(kNotSignedIn));
          st->clear_running(gen);
          return;
        }
        // The loop carries on after an outage. A busy folder is not examined here, unlike in
        // run_once(); it simply gets another try after the interval.
        if (res.account_outage) st->error(*res.account_outage);
      } else if (!first) {
        st->error(account_outage_text(ids));
      }
      // The interval counts from the end of a pass, not its start: a 10 s pass with a 60 s
      // interval begins about every 70 s.
      if (stop->wait_for(interval)) break;
    }
    st->status(false, "Stopped");
  } catch (const std::exception& e) {
    // An exception from any pass ends the loop, with its text as the closing status; it is not
    // retried like an outage.
    st->status(false, e.what());
  } catch (...) {
    st->status(false, "The folder watch stopped after an unexpected failure");
  }
  // Reached after a stop and after either catch. The loop passes its own generation because a
  // stopped loop can get here after a newer one has started.
  st->clear_running(gen);
}

}  // namespace

// ---------------------------------------------------------------------------

FolderWatchEngine::FolderWatchEngine(Record config, SyncCallback on_sync, ErrorCallback on_error,
                                     StatusCallback on_status)
    : FolderWatchEngine(std::move(config), std::move(on_sync), std::move(on_error), std::move(on_status),
                        FolderWatchOptions{}) {}

FolderWatchEngine::FolderWatchEngine(Record config, SyncCallback on_sync, ErrorCallback on_error,
                                     StatusCallback on_status, FolderWatchOptions options)
    : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
  state_->on_sync = std::move(on_sync);
  state_->on_error = std::move(on_error);
  state_->on_status = std::move(on_status);
  state_->opt = std::move(options);
  // The aliasing shared_ptr points at the life member but owns the whole State, so whoever holds
  // it keeps the State alive. The options must already be moved in, since destroy_grace is read
  // from them here.
  life_ = std::make_unique<EngineLifecycle>(std::shared_ptr<LifecycleCore>(state_, &state_->life), running,
                                            state_->opt.destroy_grace);
}

// The lifecycle shuts down (the loops' transfers cancelled, so they end within
// moments) and waits; one that does not (a disk that hangs) finishes on its
// own with the state it holds.
FolderWatchEngine::~FolderWatchEngine() = default;

void FolderWatchEngine::start() {
  // A stopped loop may still be finishing its pass: its own stop signal keeps
  // it from looping again, and the pass lock keeps it from overlapping the new one.
  life_->start([st = state_](const LoopRun& run) { poll_loop(st, run.stop, run.generation); });
}

void FolderWatchEngine::stop() {
  life_->stop();
  // Comes after the stop, so that a pass woken while waiting for the lock finds the stop already
  // requested.
  notify_pass_lock_waiters();
}

void FolderWatchEngine::disconnect() { life_->disconnect(); }

void FolderWatchEngine::shutdown() {
  life_->shutdown();
  notify_pass_lock_waiters();
}

void FolderWatchEngine::run_once() {
  // Only the shared state from here on: the engine may be destroyed meanwhile.
  const auto st = state_;
  life_->run_once([&st] {
    // A manual pass has no StopEvent; it polls the cancel flag of the scope it runs under instead.
    const auto cancel = CancelScope::flag();
    try {
      if (auto prepared = prepare(*st, false)) {
        if (!prepared->ids.ok()) return;  // cancelled while asking
        st->status(true, "Scanning " + prepared->watch_text + "…");
        auto res = run_pass(*st, prepared->cfg, UserIds{prepared->ids.user_id, prepared->ids.admin_id},
                            [&] { return cancel->cancelled(); });
        // The first matching outcome gives the one closing status. With 3 files listed and an
        // outage, only the outage is told; without any problem the text says 3 files.
        if (res.fatal)
          st->status(false, *res.fatal);
        else if (res.signed_out)
          st->status(false, kNotSignedIn);
        else if (res.account_outage)
          st->status(false, *res.account_outage);
        else if (res.busy)
          st->status(false,
                     "Manual sync skipped — the watch folder is in use by another copy of the program.");
        else if (res.listed > 0)
          st->status(false, fmt::format("Manual sync complete — processed {} file(s).", res.listed));
        else
          st->status(false, "Manual sync complete — no new files found.");
      }
    } catch (const std::exception& e) {
      st->status(false, e.what());
    } catch (...) {
      st->status(false, "The manual sync stopped after an unexpected failure");
    }
  });
}

std::optional<std::pair<std::string, std::string>> FolderWatchEngine::_resolve_user() {
  auto ids = resolve_user(*state_);
  if (!ids) return std::nullopt;
  return std::make_pair(ids->user_id, ids->admin_id);
}

std::set<std::string> FolderWatchEngine::_fetch_existing_tickets(const std::string& admin_id) {
  return fetch_existing_tickets(state_->client(), admin_id);
}

void FolderWatchEngine::_process_file(const fs::path& file, const fs::path& processed, const fs::path& errors,
                                      const Record& col_map, int skip_rows, const std::string& weight_unit,
                                      const std::string& user_id, const std::string& admin_id) {
  // Built through the same reader as a full configuration, so these three values are interpreted
  // as in a normal pass.
  FolderWatchConfig cfg = read_folder_watch_config(
      Record{{"col_map", col_map}, {"skip_rows", skip_rows}, {"weight_unit", weight_unit}});
  // The file must be given with its folder, since parent_path() of a bare name is empty and the
  // lock below is taken on this path.
  cfg.watch_folder = file.parent_path();
  // Held until the function returns, so it covers all of process_file(). If the folder is busy,
  // the holder is reported as an error and the file is left alone.
  WatchFolderPassLock lock(cfg.watch_folder);
  if (lock.busy()) {
    state_->error(busy_folder_text(cfg.watch_folder, lock.holder()));
    return;
  }
  PassContext ctx{*state_, cfg, resolve_col_map(cfg.col_map), processed, errors, UserIds{user_id, admin_id}};
  process_file(ctx, file);
}

}  // namespace tarnwick
