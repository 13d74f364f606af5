#pragma once
// The GUI queue (_gui_q): any thread puts a task (a closure without arguments);
// the GUI thread runs the tasks in the order they were put in. A task put for a
// receiver runs only while that receiver lives, so a worker that finishes after
// its page or window is gone has its result dropped instead of touching a dead
// object. A task that fails is reported on the diagnostic output and the others
// still run.
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QTimer;

namespace tarnwick::ui {

// What a receiver (a window or a page) hands to its workers: results are only
// delivered while the lifeline is uncut. Cut it (or destroy it) on the GUI
// thread; the drain checks it there too, so there is no race.
class Lifeline {
 public:
  Lifeline() : token_(std::make_shared<char>(0)) {}
  std::weak_ptr<const void> guard() const { return token_; }
  bool alive() const { return token_ != nullptr; }
  void cut() { token_.reset(); }

 private:
  std::shared_ptr<char> token_;
};

class GuiQueue {
 public:
  using Task = std::function<void()>;
  using Guard = std::weak_ptr<const void>;

  static std::shared_ptr<GuiQueue> create() { return std::shared_ptr<GuiQueue>(new GuiQueue); }

  // Any thread. A closed queue drops what is put.
  void put(Task task);
  // Runs only while `receiver` is alive at the time the task is taken out.
  void put(Guard receiver, Task task);

  // GUI thread: takes the tasks out one by one, in order, and runs each until
  // the queue is empty. Gives the number of tasks run (dropped ones not counted).
  // Refuses re-entry: called from inside a task (a modal box's event loop) it
  // runs nothing and gives 0, so no later task overtakes the one still running.
  int drain();
  bool draining() const { return draining_; }
  // Drains refused because one was under way.
  int refused() const { return refused_; }
  int pending() const;
  int dropped() const;

  // Drops everything queued and refuses further tasks.
  void close();
  bool closed() const;

  // Where failing tasks are reported; the default writes a line to stderr.
  void set_error_sink(std::function<void(const std::string&)> sink);
  // Called (with the queue's lock held) when a task arrives and no wake-up is
  // outstanding. Set and cleared on the GUI thread by the drainer.
  void set_waker(std::function<void()> waker);

 private:
  GuiQueue() = default;
  struct Item {
    bool guarded = false;
    Guard receiver;
    Task task;
  };
  void put_item(Item item);

  mutable std::mutex mu_;
  std::deque<Item> items_;
  bool closed_ = false;
  bool wake_pending_ = false;
  bool draining_ = false;  // GUI thread only
  int refused_ = 0;        // GUI thread only
  int dropped_ = 0;
  std::function<void()> waker_;
  std::function<void(const std::string&)> sink_;
};

// Drains a queue on the GUI thread every interval and re-arms itself; a task
// that arrives in between also wakes it at once, so results wait no longer
// than they must. The drainer stands for the queue's owner: destroying it
// closes the queue, so late results are dropped.
class GuiQueueDrainer : public QObject {
  Q_OBJECT
 public:
  GuiQueueDrainer(std::shared_ptr<GuiQueue> queue, int interval_ms, QObject* parent = nullptr);
  ~GuiQueueDrainer() override;
  void start();
  void stop();
  bool active() const;
  const std::shared_ptr<GuiQueue>& queue() const { return queue_; }

 private:
  void drain_now();
  std::shared_ptr<GuiQueue> queue_;
  QTimer* timer_;
  bool started_ = false;
};

// Short-lived worker threads for backend actions, owned by program_threads()
// (sign-out and exit cancel their transfers and join them). They are counted
// so tests can tell when none is left.
void run_worker(std::function<void()> fn);
int active_workers();
// True when no worker is left within the time-out.
bool wait_for_workers(int timeout_ms);

}  // namespace tarnwick::ui
