#pragma once
// The server's worker threads. A kept-alive connection occupies a worker while it
// idles, so the pool grows (up to a ceiling) whenever every worker is busy instead of
// letting a new connection wait. Each task is one accepted connection, which makes
// the task count the accepted-connection count.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace devserver {

class TaskPool : public httplib::TaskQueue {
 public:
  TaskPool(size_t min_threads, size_t max_threads, std::atomic<uint64_t>* accepted);
  ~TaskPool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void spawn_locked();
  void work();

  size_t max_;
  std::atomic<uint64_t>* accepted_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace devserver
