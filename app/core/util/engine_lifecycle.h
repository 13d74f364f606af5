#pragma once
// The lifecycle both background engines share: start a loop on a thread of
// the program's owner (thread_owner.h), stop it (its wait ends at once and its
// transfers are cancelled), run once on the caller's thread, shut down, and
// the status (`running`). Each start gives its loop a stop signal and cancel
// flag of its own, so a loop stopped during a long pass never resumes because
// of a later start.
//
// The engine keeps an EngineLifecycle; its loops and runs keep the engine's
// shared state, which holds the LifecycleCore, never the engine itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/cancel.h"
#include "util/stop_event.h"
#include "util/thread_owner.h"

namespace tarnwick {

// What a loop thread and run_once calls hold: the callback gate and the
// current loop's signals.
struct LifecycleCore {
  CallbackGate gate;

  std::mutex mu;                         // guards the members below
  std::atomic<bool>* running = nullptr;  // the engine's flag; null once the engine is gone
  std::uint64_t generation = 0;          // of the newest start
  std::shared_ptr<StopEvent> stop;
  std::shared_ptr<CancelFlag> loop_cancel;
  std::vector<std::weak_ptr<CancelFlag>> run_cancels;  // those of run_once calls under way

  bool is_running() {
    std::lock_guard lock(mu);
    return running && running->load();
  }
  // A loop that ends by itself clears `running`, unless a newer start owns it.
  void clear_running(std::uint64_t gen) {
    std::lock_guard lock(mu);
    if (running && generation == gen) running->store(false);
  }
};

// One loop as it is started: its own stop signal and start number.
struct LoopRun {
  std::shared_ptr<StopEvent> stop;
  std::uint64_t generation = 0;
};

class EngineLifecycle {
 public:
  // `core` lives in the engine's shared state; `running` is the engine's flag.
  EngineLifecycle(std::shared_ptr<LifecycleCore> core, std::atomic<bool>& running,
                  std::chrono::milliseconds destroy_grace, ThreadOwner& owner = program_threads());
  // shutdown(), then waits for its loops (their transfers cancelled) for the
  // grace time; one still working stays with the owner, which joins it at exit.
  ~EngineLifecycle();
  EngineLifecycle(const EngineLifecycle&) = delete;
  EngineLifecycle& operator=(const EngineLifecycle&) = delete;

  // Starts `loop` on an owned thread unless running; false when it was. The
  // loop runs under its cancel flag's scope; what it captures goes with it.
  bool start(std::function<void(const LoopRun&)> loop);
  // Clears `running`, raises the stop signal and cancels the loop's transfers;
  // returns at once.
  void stop();
  // Runs `body` on the calling thread under a cancel flag of its own, which
  // shutdown() raises, as do the calling thread's own flag (its owner's).
  template <class Body>
  void run_once(Body&& body) {
    run_once_scope(std::forward<Body>(body));
  }
  // No callback runs after this returns (one running on another thread is waited for).
  void disconnect() { core_->gate.close(); }
  // disconnect(), stop(), and cancel the run_once calls under way.
  void shutdown();

  // Loops started by this engine whose threads have not ended.
  int live_loops() const;
  const std::shared_ptr<LifecycleCore>& core() const { return core_; }

 private:
  template <class Body>
  void run_once_scope(Body&& body) {
    auto cancel = std::make_shared<CancelFlag>(CancelScope::flag());
    {
      std::lock_guard lock(core_->mu);
      std::erase_if(core_->run_cancels, [](const std::weak_ptr<CancelFlag>& w) { return w.expired(); });
      core_->run_cancels.push_back(cancel);
    }
    CancelScope scope(cancel);
    body();
  }

  std::shared_ptr<LifecycleCore> core_;
  std::atomic<bool>& running_;
  std::chrono::milliseconds grace_;
  ThreadOwner& owner_;
  std::vector<std::shared_ptr<ThreadTicket>> loops_;  // GUI side only: the engine's own thread
};

}  // namespace tarnwick
