/*
 * Two mutex-guarded maps hold callers back: one counts the turns each key has out, the other keeps
 * the times of recent failures. A Turn returned by acquire gives its slot back through release
 * when it is destroyed. Keys left with no turns out are erased.
 */
#include "caller_limits.h"

#include "errors.h"

namespace devserver {

CallerSlots::Turn CallerSlots::acquire(const std::string& key, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_for(l, wait, [&] { return busy_[key] < per_caller_; })) {
    if (busy_[key] == 0) busy_.erase(key);
    throw pgrst_error(504, "PGRST003", "Timed out acquiring connection from connection pool.");
  }
  ++busy_[key];
  return Turn(this, key);
}

void CallerSlots::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = busy_.find(key);
    if (it != busy_.end() && --it->second == 0) busy_.erase(it);
  }
  // Waiters for all keys share this condition variable, so waking just one could pick a caller
  // whose own key is still full.
  cv_.notify_all();
}

// The caller must hold mu_. With a 300 s window, a failure exactly 300 s old is already dropped.
void FailureWindow::prune(std::deque<Clock::time_point>& q, Clock::time_point now) const {
  while (!q.empty() && now - q.front() >= window_) q.pop_front();
}

bool FailureWindow::blocked(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return it->second.size() >= limit_;
}

void FailureWindow::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  auto& q = failures_[key];
  prune(q, now);
  q.push_back(now);
  // Old keys go once their window has passed, so the map stays small.
  if (failures_.size() > 4096) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      prune(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
}

void FailureWindow::succeeded(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  failures_.erase(key);
}

}  // namespace devserver
