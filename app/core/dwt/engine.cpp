#include "dwt/engine.h"

#include <mutex>

#include "backend/supabase_client.h"
#include "dwt/schedule.h"
#include "settings/settings.h"
#include "util/background_threads.h"
#include "util/stop_event.h"

namespace tarnwick {

namespace {
constexpr const char* kNotSignedIn = "Not signed in — please log in again.";
constexpr const char* kRunningText = "DWT auto-submit scheduler running";
constexpr const char* kStoppedText = "DWT auto-submit scheduler stopped";
}  // namespace

struct DwtSubmitEngine::State {
  std::function<void()> on_run_start;
  std::function<void(const Record&)> on_run_done;
  std::function<void(const std::string&)> on_run_error;
  std::function<void(bool, const std::string&)> on_status;
  DwtEngineOptions opt;
  CallbackGate gate;

  std::mutex mu;  // guards stop
  std::shared_ptr<StopEvent> stop;

  SupabaseClient& client() { return opt.client ? *opt.client : get_client(); }
  SettingsStore& store() { return opt.store ? *opt.store : settings(); }
  LocalTime now() const { return opt.local_now ? opt.local_now() : now_local(); }
  std::chrono::milliseconds interval() const {
    return opt.check_interval.count() > 0 ? opt.check_interval : std::chrono::seconds(kCheckIntervalSeconds);
  }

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
  void status(bool running, const std::string& message) {
    gate.call([&] {
      try {
        if (on_status) on_status(running, message);
      } catch (...) {
      }
    });
  }

  std::optional<std::string> admin_id() {
    try {
      auto id = get_admin_id(client());
      if (id && !id->empty()) return id;
    } catch (...) {
    }
    return std::nullopt;
  }

  void do_run() {
    run_start();
    try {
      const auto admin = admin_id();
      if (!admin) {
        run_error(kNotSignedIn);
        return;
      }
      Record reply = invoke_auto_dwt_submitter(client(), *admin, opt.call_timeout);
      // Whatever the reply says: a failed or timed-out call still moves the schedule.
      store().set("last_dwt_run_at", _fmt_last_run(now()));
      if (!is_set(reply)) reply = Record::object();
      run_done(reply);
    } catch (const std::exception& e) {
      run_error(e.what());
    } catch (...) {
      run_error("The DWT run failed");
    }
  }
};

namespace {

void schedule_loop(std::shared_ptr<DwtSubmitEngine::State> st, std::shared_ptr<StopEvent> stop) {
  while (!stop->is_set()) {
    try {
      if (tarnwick::is_due(st->store().load(), st->now())) st->do_run();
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
}

DwtSubmitEngine::~DwtSubmitEngine() {
  state_->gate.close();  // first: the receiver may be going away already
  {
    std::lock_guard lock(state_->mu);
    running = false;
    if (state_->stop) state_->stop->set();
  }
  for (auto& w : workers_) {
    if (w.thread.get_id() != std::this_thread::get_id() && w.finished->wait_for(state_->opt.destroy_grace))
      w.thread.join();
    else
      w.thread.detach();  // inside a run (or destroyed from its own callback): it holds the state
  }
}

void DwtSubmitEngine::start() {
  {
    std::lock_guard lock(state_->mu);
    if (running) return;
    std::erase_if(workers_, [](Worker& w) {
      if (!w.finished->is_set()) return false;
      w.thread.join();
      return true;
    });
    // Each thread has a signal of its own: one stopped during a long run never
    // resumes looping because of a later start.
    auto stop_event = std::make_shared<StopEvent>();
    auto finished = std::make_shared<StopEvent>();
    state_->stop = stop_event;
    running = true;
    // The mark goes last, with the closure: the program's exit waits for
    // nothing of this thread once the count has dropped.
    workers_.push_back(
        Worker{std::thread([mark = BackgroundThreadMark(), st = state_, stop_event, finished]() mutable {
                 schedule_loop(st, stop_event);
                 st.reset();
                 stop_event.reset();
                 finished->set();
                 finished.reset();
               }),
               finished});
  }
  state_->status(true, kRunningText);
}

void DwtSubmitEngine::stop() {
  {
    std::lock_guard lock(state_->mu);
    running = false;
    if (state_->stop) state_->stop->set();
  }
  state_->status(false, kStoppedText);
}

void DwtSubmitEngine::run_once() {
  const auto st = state_;
  try {
    st->do_run();
  } catch (const std::exception& e) {
    st->run_error(e.what());
  } catch (...) {
    st->run_error("The DWT run failed");
  }
}

void DwtSubmitEngine::disconnect() { state_->gate.close(); }

LocalTime DwtSubmitEngine::next_run_due_at() {
  return tarnwick::next_run_due_at(settings().load(), now_local());
}

bool DwtSubmitEngine::is_due() { return tarnwick::is_due(settings().load(), now_local()); }

}  // namespace tarnwick
