#pragma once
// Two small pieces the background engines share: an event a thread can wait on
// with a time-out, and a gate that keeps callbacks from running once their
// receiver has gone.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnwick {

class StopEvent {
 public:
  void set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mu_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(mu_);
    return set_;
  }
  // True when the event is (or becomes) set before the time-out runs out.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Callbacks pass through the gate one at a time. close() waits for a callback
// that is running on another thread and lets none through afterwards; a
// callback may close the gate (or call back into its engine) itself.
class CallbackGate {
 public:
  template <class F>
  void call(F&& f) {
    std::lock_guard lock(mu_);
    if (open_) f();
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  bool is_open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  std::recursive_mutex mu_;
  bool open_ = true;
};

}  // namespace tarnwick
