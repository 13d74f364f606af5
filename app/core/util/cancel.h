#pragma once
// Cancelling a thread's backend transfers from another thread. An engine owns
// a CancelFlag per run; the thread doing the run holds a CancelScope naming it,
// and every transfer on that thread checks the flag while it waits, so raising
// it ends the transfer in flight within a fraction of a second.
#include <atomic>
#include <memory>

namespace tarnwick {

class CancelFlag {
 public:
  CancelFlag() = default;
  // Also cancelled whenever `parent` is: a run inside a worker obeys the
  // worker's flag as well as its own.
  explicit CancelFlag(std::shared_ptr<const CancelFlag> parent) : parent_(std::move(parent)) {}
  void cancel() { set_.store(true); }
  bool cancelled() const { return set_.load() || (parent_ && parent_->cancelled()); }

 private:
  std::atomic<bool> set_{false};
  std::shared_ptr<const CancelFlag> parent_;
};

// Names the flag that the transfers of the current thread obey, for the
// scope's life; scopes nest, the inner one wins and the outer one returns.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const CancelFlag> flag) : flag_(std::move(flag)), outer_(innermost()) {
    innermost() = this;
  }
  ~CancelScope() { innermost() = outer_; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  // The flag of the innermost scope on this thread, or null.
  static const std::shared_ptr<const CancelFlag>& flag() {
    static const std::shared_ptr<const CancelFlag> none;
    const CancelScope* s = innermost();
    return s ? s->flag_ : none;
  }
  static bool cancelled() {
    const auto& f = flag();
    return f && f->cancelled();
  }

 private:
  // A plain pointer, not a thread_local shared_ptr: mingw-w64 runs the
  // destructors of thread_local objects after their storage is freed, which
  // crashed worker threads as they ended.
  static const CancelScope*& innermost() {
    thread_local const CancelScope* s = nullptr;
    return s;
  }
  std::shared_ptr<const CancelFlag> flag_;
  const CancelScope* outer_;
};

}  // namespace tarnwick
