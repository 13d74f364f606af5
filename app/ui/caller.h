#pragma once
// The one way a window, page or dialog runs backend work: the work runs on a
// short-lived worker, and what it gives comes back to the GUI thread through
// the GUI queue, only while the caller (and the window whose queue it uses) is
// alive. Two modes:
//   - call(site, …): loads. The newest call at a site wins: two overlapping
//     loads from one place show the later start's result, whichever finishes
//     last.
//   - ordered(…): saves, deletes, runs. Every outcome is delivered, in the
//     order the calls were started: a save that succeeded is never hidden by
//     a later one that failed.
// Either takes a progress channel: work(const Progress&) may report (done,
// total) from its worker; the reports reach `progress` on the GUI thread
// before the outcome.
//
//   calls_.call("customers", [&c = client()] { return fetch_customers(c); },
//               [this](Record rows) { table_->setRecords(std::move(rows)); },
//               [this](const QString& error) { status_->setText(error); });
//   calls_.ordered([&c = client(), id] { delete_customer(c, id); },
//                  [this] { win()._load_data(); },
//                  [this](const QString& error) { show_error(this, "Delete Error", error); });
//
// `work` returns a value (handed to `done` by value) or nothing (`done()`);
// when it throws, `fail` gets the failure's text. `done` and `fail` may open a
// message box: the queue's drain refuses re-entry, so no later result runs
// while the box is open. They are copied to the worker and destroyed on either
// thread, so capture plain pointers and values, not widgets by value.
//
// Cancelling (cancel_all(), and the window's sign-out and close for every
// caller bound to it): nothing under way is delivered any more, and loads in
// flight have their transfer ended. Ordered work is left to finish (a write
// cut half-way could leave half a submission behind); only its outcome goes.
// After sign-out or close a call starts no work at all. Everything here but
// a Progress is for the GUI thread only.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/gui_queue.h"
#include "util/cancel.h"

class QObject;

namespace tarnwick::ui {

class PageHost;

// The window's side of cancelling: every caller bound to it registers the
// flags of its loads here, and sign-out and close raise them all at once.
class CallHub {
 public:
  void add(const std::shared_ptr<CancelFlag>& flag);
  void cancel_all();

 private:
  std::vector<std::weak_ptr<CancelFlag>> flags_;
};

// Where results go: the queue, the guard of whoever owns it (the window), and
// the hub that cancels at sign-out and close (may be null).
struct CallRoute {
  std::shared_ptr<GuiQueue> queue;
  GuiQueue::Guard owner;
  std::shared_ptr<CallHub> hub;
};

// Reports from a worker: any thread; dropped once the call is no longer wanted.
class Progress {
 public:
  Progress() = default;
  explicit Progress(std::function<void(int, int)> report) : report_(std::move(report)) {}
  void operator()(int done, int total) const {
    if (report_) report_(done, total);
  }

 private:
  std::function<void(int, int)> report_;
};

class Caller {
 public:
  // Bound to `owner` (normally the object it is a member of) and to the
  // window's queue: results stop at sign-out and close too.
  Caller(QObject* owner, PageHost& host);
  // For a window without a host (the login window, the main window itself).
  Caller(QObject* owner, CallRoute route);
  Caller(QObject* owner, std::shared_ptr<GuiQueue> queue, GuiQueue::Guard queue_owner);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Newest wins at `site`.
  template <class Work, class Done, class Fail>
  void call(const QString& site, Work work, Done done, Fail fail) {
    launch(false, site, std::move(work), NoProgress{}, std::move(done), std::move(fail));
  }
  template <class Work, class OnProgress, class Done, class Fail>
  void call(const QString& site, Work work, OnProgress progress, Done done, Fail fail) {
    launch(false, site, std::move(work), std::move(progress), std::move(done), std::move(fail));
  }
  // Every outcome, in the order of starting.
  template <class Work, class Done, class Fail>
  void ordered(Work work, Done done, Fail fail) {
    launch(true, {}, std::move(work), NoProgress{}, std::move(done), std::move(fail));
  }
  template <class Work, class OnProgress, class Done, class Fail>
  void ordered(Work work, OnProgress progress, Done done, Fail fail) {
    launch(true, {}, std::move(work), std::move(progress), std::move(done), std::move(fail));
  }

  // Calls started at `site` so far (0 when none).
  std::uint64_t started(const QString& site) const;
  // Results or failures dropped because a newer call at their site had started.
  int stale_dropped() const { return stale_dropped_; }
  // Ordered calls started whose outcome has not been delivered yet.
  int ordered_pending() const { return int(ordered_issued_ - (ordered_next_ - 1)); }
  // Forgets every call under way: none of their results will be delivered.
  void cancel_all();

 private:
  struct NoProgress {
    void operator()(int, int) const {}
  };
  // Which call an outcome belongs to: a site's number, or an ordered number.
  struct Ticket {
    bool in_order = false;  // ordered, else newest wins at `site`
    QString site;
    std::uint64_t n = 0;
  };

  template <class Work, class OnProgress, class Done, class Fail>
  void launch(bool in_order, const QString& site, Work work, OnProgress progress, Done done, Fail fail);
  // GUI thread: true while the call of `t` is still wanted.
  bool wanted(const Ticket& t);
  // GUI thread: runs `f` now or, for an ordered call, once those started before it are delivered.
  void deliver(const Ticket& t, std::function<void()> f);
  std::shared_ptr<const CancelFlag> loadFlag();

  QPointer<QObject> owner_;
  CallRoute route_;
  Lifeline lifeline_;
  std::map<QString, std::uint64_t> seq_;
  std::uint64_t ordered_issued_ = 0;
  std::uint64_t ordered_next_ = 1;
  std::map<std::uint64_t, std::function<void()>> held_;
  std::vector<std::weak_ptr<CancelFlag>> flags_;
  int stale_dropped_ = 0;
};

QString failure_text(const std::exception_ptr& e);

template <class Work, class OnProgress, class Done, class Fail>
void Caller::launch(bool in_order, const QString& site, Work work, OnProgress progress, Done done,
                    Fail fail) {
  constexpr bool with_progress = std::is_invocable_v<Work&, const Progress&>;
  using Result = typename std::conditional_t<with_progress, std::invoke_result<Work&, const Progress&>,
                                             std::invoke_result<Work&>>::type;
  Ticket ticket{in_order, site, 0};
  if (!in_order)
    ticket.n = ++seq_[site];
  else if (!route_.owner.expired() && !route_.queue->closed())
    ticket.n = ++ordered_issued_;
  // Signed out or closed: nothing would take the result, so nothing is asked.
  if (route_.owner.expired() || route_.queue->closed()) return;
  auto on_done = std::make_shared<Done>(std::move(done));
  auto on_fail = std::make_shared<Fail>(std::move(fail));
  auto on_progress = std::make_shared<OnProgress>(std::move(progress));
  // Loads may be cut short; ordered work always runs to its end.
  std::shared_ptr<const CancelFlag> cancel = in_order ? nullptr : loadFlag();
  // The worker holds only values: a pointer to this caller is used on the GUI
  // thread inside the task, after the lifeline says it is alive.
  Caller* self = this;
  auto queue = route_.queue;
  auto guards = std::make_pair(route_.owner, lifeline_.guard());
  run_worker([self, queue, guards, ticket, cancel, work = std::move(work), on_done, on_fail,
              on_progress]() mutable {
    auto post = [self, queue, guards, ticket](std::function<void()> f, bool outcome) {
      queue->put(guards.first, [self, alive = guards.second, ticket, outcome, f = std::move(f)]() mutable {
        if (alive.expired() || !self->wanted(ticket)) return;
        if (outcome)
          self->deliver(ticket, std::move(f));
        else
          f();
      });
    };
    const Progress report(
        [post, on_progress](int d, int t) { post([on_progress, d, t] { (*on_progress)(d, t); }, false); });
    CancelScope scope(cancel);
    try {
      auto run = [&]() -> decltype(auto) {
        if constexpr (with_progress)
          return work(report);
        else
          return work();
      };
      if constexpr (std::is_void_v<Result>) {
        run();
        post([on_done] { (*on_done)(); }, true);
      } else {
        auto result = std::make_shared<Result>(run());
        post([on_done, result] { (*on_done)(std::move(*result)); }, true);
      }
    } catch (...) {
      const QString text = failure_text(std::current_exception());
      post([on_fail, text] { (*on_fail)(text); }, true);
    }
  });
}

}  // namespace tarnwick::ui
