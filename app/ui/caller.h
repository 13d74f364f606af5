#pragma once
// The one way a window, page or dialog calls the backend: the work runs on a
// short-lived worker, its result comes back to the GUI thread through the GUI
// queue, and is delivered only
//   - while the caller (and the window whose queue it uses) is alive, and
//   - when no newer call was started from the same call site since.
// So two overlapping loads from one place show the later start's result,
// whichever finishes last, and a page closed while its call was out is never
// touched.
//
//   calls_.call("customers", [&c = client()] { return fetch_customers(c); },
//               [this](Record rows) { table_->setRows(std::move(rows)); },
//               [this](const QString& error) { status_->setText(error); });
//
// `work` returns a value (handed to `done` by value) or nothing (`done()`);
// when it throws, `fail` gets the failure's text. `done` and `fail` may open a
// message box: the queue's drain refuses re-entry, so no later result runs
// while the box is open. They are copied to the worker and destroyed on either
// thread, so capture plain pointers and values, not widgets by value.
// call(), started() and cancel_all() are for the GUI thread only. After
// sign-out or close a call starts no work at all.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "ui/gui_queue.h"

class QObject;

namespace tarnwick::ui {

class MainWindow;

class Caller {
 public:
  // Bound to `owner` (normally the object it is a member of) and to the main
  // window's queue: results stop at sign-out and close too.
  Caller(QObject* owner, MainWindow& win);
  // For a window without a main window (the login window): its own queue and
  // the guard of whoever owns that queue.
  Caller(QObject* owner, std::shared_ptr<GuiQueue> queue, GuiQueue::Guard queue_owner);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  template <class Work, class Done, class Fail>
  void call(const QString& site, Work work, Done done, Fail fail);

  // GUI thread. Calls started at `site` so far (0 when none).
  std::uint64_t started(const QString& site) const;
  // Results or failures dropped because a newer call at their site had started.
  int stale_dropped() const { return stale_dropped_; }
  // Forgets every call under way: none of their results will be delivered.
  void cancel_all();

 private:
  // GUI thread: true when `n` is still the newest call at `site`.
  bool current(const QString& site, std::uint64_t n);
  std::uint64_t start(const QString& site) { return ++seq_[site]; }

  QPointer<QObject> owner_;
  std::shared_ptr<GuiQueue> queue_;
  GuiQueue::Guard queue_owner_;
  Lifeline lifeline_;
  std::map<QString, std::uint64_t> seq_;
  int stale_dropped_ = 0;
};

QString failure_text(const std::exception_ptr& e);

template <class Work, class Done, class Fail>
void Caller::call(const QString& site, Work work, Done done, Fail fail) {
  using Result = std::invoke_result_t<Work&>;
  const std::uint64_t n = start(site);
  // Signed out or closed: nothing would take the result, so nothing is asked.
  if (queue_owner_.expired() || queue_->closed()) return;
  auto on_done = std::make_shared<Done>(std::move(done));
  auto on_fail = std::make_shared<Fail>(std::move(fail));
  // The worker holds only values: a pointer to this caller is used on the GUI
  // thread inside post(), after the lifeline says it is alive.
  Caller* self = this;
  auto queue = queue_;
  auto guards = std::make_pair(queue_owner_, lifeline_.guard());
  run_worker([self, queue, guards, site, n, work = std::move(work), on_done, on_fail]() mutable {
    auto deliver = [&](std::function<void()> f) {
      queue->put(guards.first, [self, alive = guards.second, site, n, f = std::move(f)] {
        if (alive.expired() || !self->current(site, n)) return;
        f();
      });
    };
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        deliver([on_done] { (*on_done)(); });
      } else {
        auto result = std::make_shared<Result>(work());
        deliver([on_done, result] { (*on_done)(std::move(*result)); });
      }
    } catch (...) {
      const QString text = failure_text(std::current_exception());
      deliver([on_fail, text] { (*on_fail)(text); });
    }
  });
}

}  // namespace tarnwick::ui
