// The program's thread owner and the engines' shared lifecycle: shutdown
// cancels and joins every thread, the newest first; a stop during a run ends
// the run's wait at once and lets no loop go on. No sleeps: every wait is on
// a condition, with generous time-outs.
#include "util/thread_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "util/cancel.h"
#include "util/engine_lifecycle.h"
#include "util/stop_event.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
constexpr auto kLong = 60s;

// Waits on the current thread's cancel scope, as a transfer does.
bool wait_cancelled(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!CancelScope::cancelled()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadOwner, ShutdownCancelsAndJoinsEveryThreadNewestFirst) {
  for (int n : {1, 3, 8}) {
    ThreadOwner owner;
    std::mutex mu;
    std::vector<int> ended;
    StopEvent all_started;
    std::atomic<int> started{0};
    for (int i = 0; i < n; ++i) {
      owner.spawn([&, i] {
        if (++started == n) all_started.set();
        ASSERT_TRUE(wait_cancelled(kLong));
        std::lock_guard lock(mu);
        ended.push_back(i);
      });
    }
    ASSERT_TRUE(all_started.wait_for(kLong));
    EXPECT_EQ(owner.live(), n);
    ASSERT_TRUE(owner.shutdown(kLong));
    EXPECT_EQ(owner.live(), 0) << n;
    std::lock_guard lock(mu);
    EXPECT_EQ(int(ended.size()), n);
  }
}

TEST(ThreadOwner, JoinsInReverseOrderOfCreation) {
  ThreadOwner owner;
  std::vector<std::shared_ptr<StopEvent>> release;
  std::vector<std::shared_ptr<ThreadTicket>> tickets;
  for (int i = 0; i < 3; ++i) {
    auto go = std::make_shared<StopEvent>();
    release.push_back(go);
    tickets.push_back(owner.spawn([go] { go->wait(); }));
  }
  // Only the newest may end: join_all, bounded, must have joined it and still wait on the others.
  release[2]->set();
  ASSERT_TRUE(tickets[2]->ended.wait_for(kLong));
  EXPECT_FALSE(owner.join_all(0ms));
  EXPECT_EQ(owner.live(), 2);
  release[0]->set();
  release[1]->set();
  EXPECT_TRUE(owner.join_all(kLong));
  EXPECT_EQ(owner.live(), 0);
}

TEST(ThreadOwner, ABoundedJoinLeavesAStuckThreadOwnedAndSaysSo) {
  ThreadOwner owner;
  StopEvent go;
  owner.spawn([&] { go.wait(); });  // ignores its cancel flag, as a hung disk would
  EXPECT_FALSE(owner.shutdown(0ms));
  EXPECT_EQ(owner.live(), 1);
  go.set();
  EXPECT_TRUE(owner.join_all(kLong));
  EXPECT_EQ(owner.live(), 0);
}

TEST(ThreadOwner, AJoinFromAnOwnedThreadSkipsItself) {
  ThreadOwner owner;
  StopEvent other_go;
  owner.spawn([&] { other_go.wait(); });
  std::atomic<bool> joined{false};
  auto self = owner.spawn([&] {
    other_go.set();
    joined = owner.join_all(kLong);
  });
  ASSERT_TRUE(self->ended.wait_for(kLong));
  EXPECT_TRUE(joined.load());
  EXPECT_TRUE(owner.join_all(kLong));
}

TEST(CancelFlag, AChildObeysItsParent) {
  auto parent = std::make_shared<CancelFlag>();
  CancelFlag child(parent);
  EXPECT_FALSE(child.cancelled());
  parent->cancel();
  EXPECT_TRUE(child.cancelled());
  CancelFlag alone;
  alone.cancel();
  EXPECT_TRUE(alone.cancelled());
}

// An engine's shape: shared state holding the core, a lifecycle on the engine.
struct FakeEngine {
  struct State {
    LifecycleCore life;
    StopEvent in_run;
    std::atomic<int> runs{0};
    std::atomic<bool> cancelled_run{false};
  };
  std::atomic<bool> running{false};
  std::shared_ptr<State> st = std::make_shared<State>();
  EngineLifecycle life;
  explicit FakeEngine(ThreadOwner& owner)
      : life(std::shared_ptr<LifecycleCore>(st, &st->life), running, std::chrono::milliseconds(kLong),
             owner) {}

  // A loop whose run waits for its transfer to be cancelled, then for the stop.
  bool start() {
    return life.start([s = st](const LoopRun& run) {
      while (!run.stop->is_set()) {
        ++s->runs;
        s->in_run.set();
        if (wait_cancelled(kLong)) s->cancelled_run = true;
        if (run.stop->wait_for(kLong)) break;
      }
      s->life.clear_running(run.generation);
    });
  }
};

TEST(EngineLifecycle, StopDuringARunCancelsItAndNoFurtherRunStarts) {
  ThreadOwner owner;
  {
    FakeEngine e(owner);
    ASSERT_TRUE(e.start());
    EXPECT_FALSE(e.start());  // running already
    EXPECT_TRUE(e.running.load());
    ASSERT_TRUE(e.st->in_run.wait_for(kLong));
    e.life.stop();
    EXPECT_FALSE(e.running.load());
    ASSERT_TRUE(owner.join_all(kLong));
    EXPECT_TRUE(e.st->cancelled_run.load());
    EXPECT_EQ(e.st->runs.load(), 1);
    EXPECT_EQ(e.life.live_loops(), 0);
  }
  EXPECT_EQ(owner.live(), 0);
}

TEST(EngineLifecycle, ARestartGetsSignalsOfItsOwn) {
  ThreadOwner owner;
  FakeEngine e(owner);
  ASSERT_TRUE(e.start());
  ASSERT_TRUE(e.st->in_run.wait_for(kLong));
  e.life.stop();
  e.st->in_run.clear();
  ASSERT_TRUE(e.start());  // the stopped loop may still be ending; the new one is another thread
  ASSERT_TRUE(e.st->in_run.wait_for(kLong));
  EXPECT_TRUE(e.running.load());
  e.life.shutdown();
  EXPECT_FALSE(e.running.load());
  ASSERT_TRUE(owner.join_all(kLong));
  EXPECT_EQ(e.st->runs.load(), 2);
}

// A run_once on another thread ends when the engine shuts down (sign-out,
// close) and when the thread's owner shuts down (exit); the engine's shutdown
// also closes the gate.
TEST(EngineLifecycle, ARunOnceOnAnotherThreadIsCancelledByEitherShutdown) {
  for (const bool by_engine : {true, false}) {
    ThreadOwner owner;
    FakeEngine e(owner);
    StopEvent in_once;
    std::atomic<bool> once_cancelled{false};
    owner.spawn([&] {
      e.life.run_once([&] {
        in_once.set();
        once_cancelled = wait_cancelled(kLong);
      });
    });
    ASSERT_TRUE(in_once.wait_for(kLong));
    if (by_engine) e.life.shutdown();
    ASSERT_TRUE(owner.shutdown(kLong));
    EXPECT_TRUE(once_cancelled.load()) << by_engine;
    int calls = 0;
    e.st->life.gate.call([&] { ++calls; });
    EXPECT_EQ(calls, by_engine ? 0 : 1);
  }
}

TEST(EngineLifecycle, DestroyingTheEngineEndsItsLoop) {
  ThreadOwner owner;
  {
    FakeEngine e(owner);
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.st->in_run.wait_for(kLong));
  }  // shut down and waited for within the grace time
  EXPECT_EQ(owner.live(), 0);
  EXPECT_TRUE(owner.join_all(kLong));
}

}  // namespace
}  // namespace tarnwick
