#include "dwt/engine.h"

#include <mutex>
#include <set>

#include "backend/backend_error.h"
#include "backend/supabase_client.h"
#include "data/dwt_data.h"
#include "dwt/interrupted_run.h"
#include "dwt/schedule.h"
#include "settings/settings.h"
#include "util/cancel.h"
#include "util/engine_lifecycle.h"

namespace tarnwick {

namespace {
constexpr const char* kNotSignedIn = "Not signed in — please log in again.";
constexpr const char* kRunningText = "DWT auto-submit scheduler running";
constexpr const char* kStoppedText = "DWT auto-submit scheduler stopped";
constexpr const char* kAccountBusy =
    "A DWT run for this account is already under way — no new run was started.";

// The accounts with a batch call in flight from this process, whichever
// engine made it.
class AccountRuns {
 public:
  bool claim(const std::string& admin_id) {
    std::lock_guard lock(mu_);
    return ids_.insert(admin_id).second;
  }
  void release(const std::string& admin_id) {
    std::lock_guard lock(mu_);
    ids_.erase(admin_id);
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

AccountRuns& account_runs() {
  static AccountRuns* runs = new AccountRuns;  // an abandoned run may release it at exit
  return *runs;
}

std::string outage_text(const std::string& reason) {
  return "The account could not be confirmed, the backend did not answer (" + reason +
         ") — the DWT run did not start and will be tried again.";
}
}  // namespace

struct DwtSubmitEngine::State {
  std::function<void()> on_run_start;
  std::function<void(const Record&)> on_run_done;
  std::function<void(const std::string&)> on_run_error;
  std::function<void(bool, const std::string&)> on_status;
  DwtEngineOptions opt;
  LifecycleCore life;
  CallbackGate& gate = life.gate;
  std::atomic<bool> in_run{false};

  SupabaseClient& client() { return opt.client ? *opt.client : get_client(); }
  SettingsStore& store() { return opt.store ? *opt.store : settings(); }
  LocalTime now() const { return opt.local_now ? opt.local_now() : now_local(); }
  UtcTime utc() const { return opt.utc_now ? opt.utc_now() : now_utc(); }
  std::chrono::milliseconds interval() const {
    return opt.check_interval.count() > 0 ? opt.check_interval : std::chrono::seconds(kCheckIntervalSeconds);
  }
  bool is_running() { return life.is_running(); }

  // A failing start or done callback counts as a failing run.
  void run_start() {
    gate.call([&] {
      if (on_run_start) on_run_start();
    });
  }
  void run_done(const Record& reply) {
    gate.call([&] {
      if (on_run_done) on_run_done(reply);
    });
  }
  void run_error(const std::string& message) {
    gate.call([&] {
      try {
        if (on_run_error) on_run_error(message);
      } catch (...) {
      }
    });
  }
  void status(bool running_now, const std::string& message) {
    gate.call([&] {
      try {
        if (on_status) on_status(running_now, message);
      } catch (...) {
      }
    });
  }

  // One run, unless one is under way: then a manual run says so and a
  // scheduled one skips quietly. Failures inside are reported, never thrown,
  // except from the callbacks' own code.
  // Runs under the caller's cancel scope (the loop's or run_once's flag).
  void do_run(bool manual) {
    bool idle = false;
    if (!in_run.compare_exchange_strong(idle, true)) {
      if (manual) status(is_running(), kRunUnderWayText);
      return;
    }
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag.store(false); }
    } release{in_run};
    run_start();
    try {
      const AccountIds ids = resolve_account(client());
      if (ids.status == AccountIds::Status::NotSignedIn) {
        run_error(kNotSignedIn);
        return;
      }
      if (ids.status == AccountIds::Status::Outage) {
        run_error(outage_text(ids.reason));
        return;
      }
      if (!account_runs().claim(ids.admin_id)) {
        run_error(kAccountBusy);
        return;
      }
      struct Unclaim {
        const std::string& id;
        ~Unclaim() { account_runs().release(id); }
      } unclaim{ids.admin_id};
      // A run an earlier start of the program left under way is not repeated
      // while the function may still be working on it.
      if (read_started_run(store().load())) {
        const InterruptedRun left = settle_interrupted_run(
            store(), ids.admin_id, fetch_dwt_log(client(), ids.admin_id), utc(), opt.call_timeout);
        if (left.state == InterruptedRun::State::Waiting || left.state == InterruptedRun::State::Finished) {
          run_done(dwt_interrupted_reply(left));
          return;
        }
      }
      StartedDwtRun started{utc(), now(), ids.admin_id, dwt_process_token()};
      store().set(kDwtRunStartedKey, started_run_record(started));
      Record reply;
      try {
        reply = invoke_auto_dwt_submitter(client(), ids.admin_id, opt.call_timeout);
      } catch (const BackendError& e) {
        if (e.kind() != BackendError::Kind::Cancelled) throw;
        // The function may be working on the batch already: the schedule
        // moves as for a run, and the record stays for no one to wait on, so
        // a restart (or the next sign-in) does not send a second one at once.
        started.process.clear();
        store().set(kDwtRunStartedKey, started_run_record(started));
        store().set("last_dwt_run_at", _fmt_last_run(now()));
        return;
      } catch (...) {
        store().set(kDwtRunStartedKey, nullptr);  // failed here, before anything was sent
        throw;
      }
      store().set(kDwtRunStartedKey, nullptr);
      // Whatever the reply says: a failed or timed-out call still moves the schedule.
      store().set("last_dwt_run_at", _fmt_last_run(now()));
      if (!is_set(reply)) reply = Record::object();
      run_done(reply);
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::Cancelled) return;  // stopped before the call: nothing to say
      run_error(e.what());
    } catch (const std::exception& e) {
      run_error(e.what());
    } catch (...) {
      run_error("The DWT run failed");
    }
  }
};

namespace {

void schedule_loop(const std::shared_ptr<DwtSubmitEngine::State>& st,
                   const std::shared_ptr<StopEvent>& stop) {
  while (!stop->is_set()) {
    try {
      // A run under way (a manual one, or a stopped loop's) is not joined by another.
      if (!st->in_run.load() && tarnwick::is_due(st->store().load(), st->now())) st->do_run(false);
    } catch (const std::exception& e) {
      st->run_error(e.what());
    } catch (...) {
      st->run_error("The DWT schedule check failed");
    }
    if (stop->wait_for(st->interval())) break;
  }
}

}  // namespace

DwtSubmitEngine::DwtSubmitEngine(std::function<void()> on_run_start,
                                 std::function<void(const Record&)> on_run_done,
                                 std::function<void(const std::string&)> on_run_error,
                                 std::function<void(bool, const std::string&)> on_status)
    : DwtSubmitEngine(std::move(on_run_start), std::move(on_run_done), std::move(on_run_error),
                      std::move(on_status), DwtEngineOptions{}) {}

DwtSubmitEngine::DwtSubmitEngine(std::function<void()> on_run_start,
                                 std::function<void(const Record&)> on_run_done,
                                 std::function<void(const std::string&)> on_run_error,
                                 std::function<void(bool, const std::string&)> on_status,
                                 DwtEngineOptions options)
    : state_(std::make_shared<State>()) {
  state_->on_run_start = std::move(on_run_start);
  state_->on_run_done = std::move(on_run_done);
  state_->on_run_error = std::move(on_run_error);
  state_->on_status = std::move(on_status);
  state_->opt = std::move(options);
  life_ = std::make_unique<EngineLifecycle>(std::shared_ptr<LifecycleCore>(state_, &state_->life), running,
                                            state_->opt.destroy_grace);
}

DwtSubmitEngine::~DwtSubmitEngine() = default;  // the lifecycle shuts down and waits

void DwtSubmitEngine::start() {
  if (!life_->start([st = state_](const LoopRun& run) {
        schedule_loop(st, run.stop);
        st->life.clear_running(run.generation);  // ended by the owner's cancel too, not only by stop
      }))
    return;
  state_->status(true, kRunningText);
}

void DwtSubmitEngine::stop() {
  life_->stop();
  state_->status(false, kStoppedText);
}

void DwtSubmitEngine::run_once() {
  const auto st = state_;  // the engine may be destroyed meanwhile
  life_->run_once([&st] {
    try {
      st->do_run(true);
    } catch (const std::exception& e) {
      st->run_error(e.what());
    } catch (...) {
      st->run_error("The DWT run failed");
    }
  });
}

void DwtSubmitEngine::disconnect() { life_->disconnect(); }

void DwtSubmitEngine::shutdown() { life_->shutdown(); }

LocalTime DwtSubmitEngine::next_run_due_at() {
  return tarnwick::next_run_due_at(settings().load(), now_local());
}

bool DwtSubmitEngine::is_due() { return tarnwick::is_due(settings().load(), now_local()); }

}  // namespace tarnwick
