#pragma once
// Per-caller limits in front of the database, like a hosted project's: a bounded number
// of a caller's requests in the database at once, and a cap on failed sign-ins per
// address and per account.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace devserver {

// At most `per_caller` requests of one caller at once; the others wait for a turn.
class CallerSlots {
 public:
  explicit CallerSlots(size_t per_caller) : per_caller_(per_caller == 0 ? 1 : per_caller) {}

  class Turn {
   public:
    Turn(CallerSlots* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Turn(Turn&& o) noexcept : owner_(o.owner_), key_(std::move(o.key_)) { o.owner_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (owner_) owner_->release(key_);
    }

   private:
    CallerSlots* owner_;
    std::string key_;
  };

  // Waits up to `wait` for a turn of `key`; throws the pool-timeout ApiError when none
  // comes.
  Turn acquire(const std::string& key, std::chrono::milliseconds wait);
  size_t per_caller() const { return per_caller_; }

 private:
  void release(const std::string& key);
  size_t per_caller_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, size_t> busy_;
};

// Failed attempts within a sliding window, per key. While a key has `limit` failures
// in the window, every attempt under it is refused, right or wrong.
class FailureWindow {
 public:
  using Clock = std::chrono::steady_clock;
  FailureWindow(size_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}
  bool blocked(const std::string& key, Clock::time_point now = Clock::now());
  void failed(const std::string& key, Clock::time_point now = Clock::now());
  void succeeded(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& q, Clock::time_point now) const;
  size_t limit_;
  std::chrono::seconds window_;
  std::mutex mu_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace devserver
