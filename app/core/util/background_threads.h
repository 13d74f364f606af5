#pragma once
// A count of the engines' own threads that are still alive, so that the end of
// the program can tell whether one may still be working when static teardown
// (the runtime's and the libraries' exit handlers) would begin.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnwick {

inline std::atomic<int>& background_thread_count() {
  static std::atomic<int> n{0};  // trivially destructible: usable to the very end
  return n;
}

inline int background_threads() { return background_thread_count().load(); }

namespace detail {
struct ThreadsEnded {
  std::mutex mu;
  std::condition_variable cv;
};
inline ThreadsEnded& threads_ended() {
  static ThreadsEnded* t = new ThreadsEnded;  // never destroyed: a thread may end during exit
  return *t;
}
}  // namespace detail

// Waits until no engine thread is alive, for at most `timeout`; true when none is.
inline bool wait_for_background_threads(std::chrono::milliseconds timeout) {
  auto& t = detail::threads_ended();
  std::unique_lock lock(t.mu);
  return t.cv.wait_for(lock, timeout, [] { return background_threads() == 0; });
}

// Counts one thread from its creation until the callable that holds the mark
// is destroyed, which for a std::thread happens on that thread when it ends.
// Make it before the std::thread, so no gap exists in which the thread runs
// uncounted.
class BackgroundThreadMark {
 public:
  BackgroundThreadMark() { background_thread_count().fetch_add(1); }
  BackgroundThreadMark(BackgroundThreadMark&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
  BackgroundThreadMark& operator=(BackgroundThreadMark&&) = delete;
  BackgroundThreadMark(const BackgroundThreadMark&) = delete;
  BackgroundThreadMark& operator=(const BackgroundThreadMark&) = delete;
  ~BackgroundThreadMark() {
    if (!armed_) return;
    auto& t = detail::threads_ended();
    {
      std::lock_guard lock(t.mu);
      background_thread_count().fetch_sub(1);
    }
    t.cv.notify_all();
  }

 private:
  bool armed_ = true;
};

}  // namespace tarnwick
