/*
 * Starts threads, keeps each in a list under one mutex together with a shared ticket, and winds
 * them down by raising cancel flags and then joining within a time limit. A thread sets its
 * ticket's event as its last act, so a join made after that event hardly blocks. Spawning first
 * clears out entries that have already ended, which keeps the list from growing with finished
 * threads. Cancel callbacks and timed waits run outside the mutex, because the threads concerned
 * may need this owner themselves.
 */
#include "util/thread_owner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace tarnwick {

ThreadOwner::~ThreadOwner() {
  shutdown(std::chrono::seconds(2));
  std::lock_guard lock(mu_);
  for (auto& e : entries_)
    if (e.thread.joinable()) e.thread.detach();  // still working: it holds what it uses
}

std::shared_ptr<ThreadTicket> ThreadOwner::spawn(std::function<void()> work,
                                                 std::shared_ptr<CancelFlag> cancel,
                                                 std::function<void()> on_cancel) {
  auto ticket = std::make_shared<ThreadTicket>();
  ticket->cancel = cancel ? std::move(cancel) : std::make_shared<CancelFlag>();
  ticket->on_cancel = std::move(on_cancel);
  // The lock spans creation and listing, so cancel_all and join_all see a thread only once its
  // entry and id are complete.
  std::lock_guard lock(mu_);
  reap_locked();
  Entry entry;
  entry.seq = ++next_seq_;
  entry.ticket = ticket;
  entry.thread = std::thread([ticket, work = std::move(work)]() mutable {
    {
      CancelScope scope(ticket->cancel);
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Worker failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Worker failed: unknown error\n");
      }
      work = nullptr;  // its captures go on this thread, before anyone hears it ended
    }
    ticket->ended.set();
  });
  ticket->id = entry.thread.get_id();
  entries_.push_back(std::move(entry));
  return ticket;
}

void ThreadOwner::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->ticket->ended.is_set()) {
      it->thread.join();  // it has only its return left
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadOwner::reap() {
  std::lock_guard lock(mu_);
  reap_locked();
}

void ThreadOwner::cancel_all() {
  // Tickets are copied out so that on_cancel runs unlocked; a callback that called spawn or reap
  // would otherwise block on this non-recursive mutex.
  std::vector<std::shared_ptr<ThreadTicket>> alive;
  {
    std::lock_guard lock(mu_);
    for (auto& e : entries_) alive.push_back(e.ticket);
  }
  for (auto& t : alive) {
    t->cancel->cancel();
    if (t->on_cancel) t->on_cancel();
  }
}

bool ThreadOwner::join_all(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<ThreadTicket>>> todo;
  {
    std::lock_guard lock(mu_);
    for (auto& e : entries_)
      if (e.ticket->id != std::this_thread::get_id()) todo.emplace_back(e.seq, e.ticket);
  }
  bool all = true;
  // The newest first: a later thread may use what an earlier one set up.
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    // One deadline serves all: with 2 s in total and 1.5 s spent on the first thread, the next
    // gets 0.5 s. The clamp to zero still lets later threads be noticed as ended once the time is
    // up.
    const auto left =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
    if (!it->second->ended.wait_for(left)) {
      all = false;
      continue;
    }
    std::thread t;
    {
      std::lock_guard lock(mu_);
      // Looked up again by number, since the list may have changed during the unlocked wait.
      auto e =
          std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.seq == it->first; });
      if (e == entries_.end()) continue;  // another call joined it
      t = std::move(e->thread);
      entries_.erase(e);
    }
    t.join();
  }
  return all;
}

bool ThreadOwner::shutdown(std::chrono::milliseconds timeout) {
  cancel_all();
  return join_all(timeout);
}

int ThreadOwner::live() const {
  std::lock_guard lock(mu_);
  return int(std::count_if(entries_.begin(), entries_.end(),
                           [](const Entry& e) { return !e.ticket->ended.is_set(); }));
}

ThreadOwner& program_threads() {
  static ThreadOwner* owner = [] {
    auto* o = new ThreadOwner;
    // A thread still ending (one whose engine was destroyed from its own
    // callback) is waited for briefly, so none is left unjoined.
    std::atexit([] { program_threads().shutdown(std::chrono::seconds(2)); });
    return o;
  }();
  return *owner;
}

}  // namespace tarnwick
