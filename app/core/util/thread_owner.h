#pragma once
// The one owner of the program's threads: the engines' loops and the short
// workers alike are started here, each with a cancel flag that its backend
// transfers obey. Sign-out and exit cancel them all and join them in reverse
// order of creation, within a bound, so nothing is left running into the
// teardown of the libraries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "util/cancel.h"
#include "util/stop_event.h"

namespace tarnwick {

// One owned thread as its starter sees it: its flag and whether it has ended.
struct ThreadTicket {
  std::shared_ptr<CancelFlag> cancel;
  std::function<void()> on_cancel;  // also run by cancel_all: a loop's wake-up
  StopEvent ended;                  // set on the thread itself, after its work and captures are gone
  std::thread::id id;
};

class ThreadOwner {
 public:
  ThreadOwner() = default;
  // Joins what it can within a short bound; see join_all.
  ~ThreadOwner();
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Runs `work` on a new thread under a CancelScope of `cancel` (a new flag
  // when null). The work's captures are destroyed on that thread before the
  // ticket says it ended. A failure escaping `work` is written to stderr.
  // `on_cancel` runs (on the cancelling thread) when cancel_all raises the flag.
  std::shared_ptr<ThreadTicket> spawn(std::function<void()> work, std::shared_ptr<CancelFlag> cancel = {},
                                      std::function<void()> on_cancel = {});

  // Raises the flag of every thread alive now.
  void cancel_all();
  // Joins every thread started before the call, the newest first, waiting at
  // most `timeout` in all; the calling thread itself is skipped. True when all
  // of them ended; those that did not stay owned (a later call may join them).
  bool join_all(std::chrono::milliseconds timeout);
  // cancel_all, then join_all.
  bool shutdown(std::chrono::milliseconds timeout);

  // Joins the threads that have ended (each has only its return left).
  void reap();

  // Threads started and not yet joined that are still working.
  int live() const;

 private:
  struct Entry {
    std::uint64_t seq = 0;
    std::thread thread;
    std::shared_ptr<ThreadTicket> ticket;
  };
  void reap_locked();

  mutable std::mutex mu_;
  std::list<Entry> entries_;  // in order of creation
  std::uint64_t next_seq_ = 0;
};

// The program's owner. Never destroyed: a thread left behind by a bounded
// shutdown may still end while the program exits. A normal exit shuts it
// down (cancel, then join for at most 2 s).
ThreadOwner& program_threads();

}  // namespace tarnwick
