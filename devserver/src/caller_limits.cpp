/*
 * Limits what one caller can do at once and how often it can try to sign in. CallerSlots hands out
 * turns that give themselves back when destroyed, while FailureWindow keeps timestamped attempts
 * per key and drops them as they age. Each class guards its map with its own mutex.
 */
#include "caller_limits.h"

#include <algorithm>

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
  // All keys share one condition variable, so waking a single waiter might pick one of another
  // key.
  cv_.notify_all();
}

// Attempts are in time order, so the loop can stop at the first recent one.
void FailureWindow::prune(Key& k, Clock::time_point now) const {
  while (!k.attempts.empty() && now - k.attempts.front().at >= window_) k.attempts.pop_front();
}

void FailureWindow::push(const std::string& key, Key& k, Clock::time_point now, uint64_t id) {
  k.attempts.push_back({now, id});
  // Old keys go once their window has passed, so the map stays small.
  if (keys_.size() > 4096) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      prune(it->second, now);
      // A key with a start still ahead is kept, or its slow-down would be forgotten.
      const bool idle = it->second.attempts.empty() && it->second.next_start <= now && it->first != key;
      it = idle ? keys_.erase(it) : std::next(it);
    }
  }
}

FailureWindow::Reservation FailureWindow::reserve(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  Key& k = keys_[key];
  prune(k, now);
  Reservation r;
  r.start = now;
  if (k.attempts.size() >= limit_) {
    if (spacing_.count() <= 0) {
      r.refused = true;
      // A refused attempt is not recorded, so retrying does not prolong the block.
      return r;
    }
    // With a spacing of 2 s, three slowed attempts at second 10 start at 10, 12 and 14.
    r.start = std::max(now, k.next_start);
    k.next_start = r.start + spacing_;
  }
  r.id = next_id_++;
  push(key, k, now, r.id);
  return r;
}

void FailureWindow::release(const std::string& key, uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return;
  auto& q = it->second.attempts;
  for (auto e = q.begin(); e != q.end(); ++e) {
    if (e->id == id) {
      q.erase(e);
      break;
    }
  }
}

size_t FailureWindow::count(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return 0;
  prune(it->second, now);
  return it->second.attempts.size();
}

bool FailureWindow::blocked(const std::string& key, Clock::time_point now) {
  // count takes the mutex itself, so it must not be held here.
  return count(key, now) >= limit_;
}

void FailureWindow::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  Key& k = keys_[key];
  prune(k, now);
  // Reserved ids start at 1, so releasing one cannot remove this entry.
  push(key, k, now, 0);
}

void FailureWindow::succeeded(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  keys_.erase(key);
}

}  // namespace devserver
