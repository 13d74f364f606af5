/*
 * Starts and ends an engine's background loops through signals kept in a shared core. start()
 * stores a fresh stop event, cancel flag and start number there and hands the loop to the thread
 * owner; stop() and shutdown() raise the signals under the core's mutex and do not wait for the
 * threads. Only the destructor waits, for a bounded time.
 */
#include "util/engine_lifecycle.h"

#include <algorithm>
#include <thread>

namespace tarnwick {

EngineLifecycle::EngineLifecycle(std::shared_ptr<LifecycleCore> core, std::atomic<bool>& running,
                                 std::chrono::milliseconds destroy_grace, ThreadOwner& owner)
    : core_(std::move(core)), running_(running), grace_(destroy_grace), owner_(owner) {
  std::lock_guard lock(core_->mu);
  core_->running = &running_;
}

EngineLifecycle::~EngineLifecycle() {
  shutdown();
  {
    // A loop still working keeps the core alive past this point; with the pointer null it no
    // longer touches a flag that may go with the engine.
    std::lock_guard lock(core_->mu);
    core_->running = nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace_;
  for (auto& t : loops_) {
    if (t->id == std::this_thread::get_id()) continue;  // destroyed from its own callback
    // The loops share one deadline: with a grace of 2000 ms and a first loop that takes 1500, the
    // second gets at most 500.
    const auto left =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
    t->ended.wait_for(left);
  }
  owner_.reap();  // the loops that ended are joined now, as the engine goes
}

bool EngineLifecycle::start(std::function<void(const LoopRun&)> loop) {
  std::lock_guard lock(core_->mu);
  if (running_) return false;
  std::erase_if(loops_, [](const std::shared_ptr<ThreadTicket>& t) { return t->ended.is_set(); });
  // clear_running compares this number: loop 1 ending after start 2 finds generation 2 and leaves
  // the flag set.
  LoopRun run{std::make_shared<StopEvent>(), ++core_->generation};
  auto cancel = std::make_shared<CancelFlag>();
  core_->stop = run.stop;
  core_->loop_cancel = cancel;
  running_ = true;
  // The owner's cancel (sign-out, exit) ends the loop's wait too, as stop() does.
  loops_.push_back(owner_.spawn([loop = std::move(loop), run]() mutable { loop(run); }, cancel,
                                [stop = std::weak_ptr<StopEvent>(run.stop)] {
                                  if (auto s = stop.lock()) s->set();
                                }));
  return true;
}

void EngineLifecycle::stop() {
  std::lock_guard lock(core_->mu);
  running_ = false;
  if (core_->stop) core_->stop->set();
  if (core_->loop_cancel) core_->loop_cancel->cancel();
}

void EngineLifecycle::shutdown() {
  disconnect();  // first: the receiver may be going away already
  {
    // Released before stop(), which locks the same non-recursive mutex.
    std::lock_guard lock(core_->mu);
    for (auto& w : core_->run_cancels)
      if (auto c = w.lock()) c->cancel();
  }
  stop();
}

int EngineLifecycle::live_loops() const {
  return int(std::count_if(loops_.begin(), loops_.end(),
                           [](const std::shared_ptr<ThreadTicket>& t) { return !t->ended.is_set(); }));
}

}  // namespace tarnwick
