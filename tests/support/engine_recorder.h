#pragma once
// What an engine reports through its callbacks, recorded so that a test can
// read it while the engine's threads still run.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records.h"

namespace fake {

using tarnwick::Record;

// Everything the engines report, safe to read while they run.
class Recorder {
 public:
  struct Status {
    bool connected;
    std::string message;
  };

  void on_sync(const Record& e) {
    push([&] { entries_.push_back(e); });
  }
  void on_error(const std::string& m) {
    push([&] { errors_.push_back(m); });
  }
  void on_status(bool c, const std::string& m) {
    push([&] { statuses_.push_back({c, m}); });
  }

  std::vector<Record> entries() const { return locked(entries_); }
  std::vector<std::string> errors() const { return locked(errors_); }
  std::vector<Status> statuses() const { return locked(statuses_); }

  // Waits (generously) until `pred` holds over the recorder; false on time-out.
  bool wait_until(const std::function<bool(const Recorder&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred_unlocked(pred); });
  }
  bool has_status(const std::string& message) const {
    std::lock_guard lock(mu_);
    return has_status_unlocked(message);
  }

 private:
  template <class F>
  void push(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  template <class T>
  T locked(const T& v) const {
    std::lock_guard lock(mu_);
    return v;
  }
  bool has_status_unlocked(const std::string& message) const {
    for (const auto& s : statuses_)
      if (s.message == message) return true;
    return false;
  }
  bool pred_unlocked(const std::function<bool(const Recorder&)>& pred) {
    // pred reads through the public accessors, which lock: hand it a snapshot.
    Recorder snap;
    snap.entries_ = entries_;
    snap.errors_ = errors_;
    snap.statuses_ = statuses_;
    return pred(snap);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> entries_;
  std::vector<std::string> errors_;
  std::vector<Status> statuses_;
};

}  // namespace fake
