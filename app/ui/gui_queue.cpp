#include "ui/gui_queue.h"

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "util/thread_owner.h"

namespace tarnwick::ui {

void GuiQueue::put(Task task) { put_item(Item{false, {}, std::move(task)}); }

void GuiQueue::put(Guard receiver, Task task) { put_item(Item{true, std::move(receiver), std::move(task)}); }

void GuiQueue::put_item(Item item) {
  std::lock_guard lock(mu_);
  if (closed_) {
    ++dropped_;
    return;
  }
  items_.push_back(std::move(item));
  if (!wake_pending_ && waker_) {
    wake_pending_ = true;
    waker_();
  }
}

int GuiQueue::drain() {
  // A task that opens a modal box runs a nested event loop, which would drain
  // again and run later tasks before the one that opened the box returns.
  if (draining_) {
    ++refused_;
    return 0;
  }
  draining_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining_};
  int ran = 0;
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) {
        // Only now: puts made while a task ran are taken by this loop, and the
        // next one after it must wake the drainer again.
        wake_pending_ = false;
        break;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    if (item.guarded && item.receiver.expired()) {
      std::lock_guard lock(mu_);
      ++dropped_;
      continue;
    }
    bool failed = false;
    std::string failure;
    try {
      if (item.task) item.task();
      ++ran;
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
    if (failed) {
      std::function<void(const std::string&)> sink;
      {
        std::lock_guard lock(mu_);
        sink = sink_;
      }
      const std::string line = "GUI task failed: " + failure;
      if (sink) {
        sink(line);
      } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      }
    }
  }
  return ran;
}

int GuiQueue::pending() const {
  std::lock_guard lock(mu_);
  return int(items_.size());
}

int GuiQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void GuiQueue::close() {
  std::deque<Item> gone;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped_ += int(items_.size());
    gone.swap(items_);
  }
}

bool GuiQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void GuiQueue::set_error_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void GuiQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
  wake_pending_ = false;
}

// ---------- Drainer ----------

GuiQueueDrainer::GuiQueueDrainer(std::shared_ptr<GuiQueue> queue, int interval_ms, QObject* parent)
    : QObject(parent), queue_(std::move(queue)), timer_(new QTimer(this)) {
  timer_->setInterval(interval_ms);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &GuiQueueDrainer::drain_now);
}

GuiQueueDrainer::~GuiQueueDrainer() {
  // The owner is gone: what is still queued or arrives later is dropped. Taking
  // the lock also waits for a put in progress, so nobody posts to us after this.
  queue_->set_waker({});
  queue_->close();
}

void GuiQueueDrainer::start() {
  started_ = true;
  queue_->set_waker(
      [this] { QMetaObject::invokeMethod(this, &GuiQueueDrainer::drain_now, Qt::QueuedConnection); });
  timer_->start();
  // Tasks put before the start run at once.
  QMetaObject::invokeMethod(this, &GuiQueueDrainer::drain_now, Qt::QueuedConnection);
}

void GuiQueueDrainer::stop() {
  started_ = false;
  queue_->set_waker({});
  timer_->stop();
}

bool GuiQueueDrainer::active() const { return started_; }

void GuiQueueDrainer::drain_now() {
  // A task may end the owner (and so this drainer); keep the queue and check.
  const QPointer<GuiQueueDrainer> self(this);
  const std::shared_ptr<GuiQueue> queue = queue_;
  timer_->stop();
  queue->drain();
  if (self && started_) timer_->start();
}

// ---------- Workers ----------

namespace {

struct WorkerCount {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;
};

// Never destroyed: a worker left by a bounded shutdown may still finish while the program ends.
WorkerCount& workers() {
  static auto* w = new WorkerCount;
  return *w;
}

}  // namespace

void run_worker(std::function<void()> fn) {
  auto& w = workers();
  {
    std::lock_guard lock(w.mu);
    ++w.active;
  }
  // Owned, not detached: sign-out and exit cancel it and join it (thread_owner.h).
  program_threads().spawn([fn = std::move(fn)]() mutable {
    struct Done {
      ~Done() {
        auto& w = workers();
        std::lock_guard lock(w.mu);
        --w.active;
        w.cv.notify_all();
      }
    } done;
    // A failure is written to stderr by the owner; the count drops either way.
    fn();
  });
}

int active_workers() {
  auto& w = workers();
  std::lock_guard lock(w.mu);
  return w.active;
}

bool wait_for_workers(int timeout_ms) {
  auto& w = workers();
  std::unique_lock lock(w.mu);
  return w.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return w.active == 0; });
}

}  // namespace tarnwick::ui
