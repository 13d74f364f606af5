#pragma once
// Per-caller limits in front of the database, like a hosted project's: a bounded number
// of a caller's requests in the database at once, a cap on failed sign-ins per address
// and a slow-down of password checks per account.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// Sign-in attempts within a sliding window, per key: the failed ones and those whose
// password is still being checked. An attempt is reserved before its check, so
// parallel guesses cannot all slip in under the limit; one that succeeds is released
// and no longer counts. Once a key has `limit` attempts in the window, a further one
// is refused (no spacing: a hard cap) or, with a spacing, given a start time at least
// `spacing` after the previous slowed attempt of that key (a slow-down that never
// refuses).
class FailureWindow {
 public:
  using Clock = std::chrono::steady_clock;
  FailureWindow(size_t limit, std::chrono::seconds window,
                std::chrono::milliseconds spacing = std::chrono::milliseconds(0))
      : limit_(limit), window_(window), spacing_(spacing) {}

  struct Reservation {
    bool refused = false;
    Clock::time_point start;  // when the check may begin
    uint64_t id = 0;
  };
  Reservation reserve(const std::string& key, Clock::time_point now = Clock::now());
  // The reserved attempt succeeded: it stops counting.
  void release(const std::string& key, uint64_t id);

  bool blocked(const std::string& key, Clock::time_point now = Clock::now());
  size_t count(const std::string& key, Clock::time_point now = Clock::now());
  void failed(const std::string& key, Clock::time_point now = Clock::now());
  void succeeded(const std::string& key);

 private:
  struct Entry {
    Clock::time_point at;
    uint64_t id;
  };
  struct Key {
    std::deque<Entry> attempts;
    Clock::time_point next_start{};  // the earliest start of the next slowed attempt
  };
  void prune(Key& k, Clock::time_point now) const;
  void push(const std::string& key, Key& k, Clock::time_point now, uint64_t id);
  size_t limit_;
  std::chrono::seconds window_;
  std::chrono::milliseconds spacing_;
  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<std::string, Key> keys_;
};

}  // namespace devserver
