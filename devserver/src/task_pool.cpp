/*
 * Runs queued closures on threads that loop in work(), with one mutex guarding the queue, the idle
 * count and the stop flag. enqueue() adds a thread only while fewer workers are idle than tasks
 * are queued. Workers stay until shutdown(), which lets them empty the queue before they return.
 */
#include "task_pool.h"

namespace devserver {

TaskPool::TaskPool(size_t min_threads, size_t max_threads, std::atomic<uint64_t>* accepted)
    : max_(max_threads < min_threads ? min_threads : max_threads), accepted_(accepted) {
  std::lock_guard<std::mutex> l(mu_);
  for (size_t i = 0; i < min_threads; ++i) spawn_locked();
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::spawn_locked() {
  threads_.emplace_back([this] { work(); });
}

void TaskPool::enqueue(std::function<void()> fn) {
  if (accepted_) accepted_->fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> l(mu_);
  tasks_.push_back(std::move(fn));
  if (!stopping_ && idle_ < tasks_.size() && threads_.size() < max_) spawn_locked();
  cv_.notify_one();
}

void TaskPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    // The threads are taken out under the lock but joined after it is released, because each
    // worker needs the mutex to see the stop flag.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> l(mu_);
      ++idle_;
      cv_.wait(l, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, nothing left
      fn = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      fn();
    } catch (...) {
      // A connection's failure never takes the worker down.
    }
  }
}

}  // namespace devserver
