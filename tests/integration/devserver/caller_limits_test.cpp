// The per-caller turns and the failed-sign-in window, without a server.
#include "caller_limits.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

#include "errors.h"

namespace devserver {
namespace {

using namespace std::chrono_literals;

TEST(CallerSlots, OneCallerWaitsForItsOwnTurnsOnly) {
  CallerSlots slots(2);
  std::vector<CallerSlots::Turn> a;
  a.push_back(slots.acquire("a", 0ms));
  a.push_back(slots.acquire("a", 0ms));
  // The third of the same caller gets no turn; another caller gets one at once.
  try {
    slots.acquire("a", 20ms);
    ADD_FAILURE() << "a third turn was given";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 504);
    EXPECT_EQ(e.body.value("code", ""), "PGRST003");
  }
  auto b = slots.acquire("b", 0ms);

  // A waiting request goes ahead as soon as one of the caller's turns ends.
  auto waiting = std::async(std::launch::async, [&] { return std::optional(slots.acquire("a", 60s)); });
  a.pop_back();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().has_value());
}

TEST(FailureWindow, BlocksAfterTheLimitUntilTheWindowPasses) {
  using Clock = FailureWindow::Clock;
  FailureWindow w(3, std::chrono::seconds(60));
  const Clock::time_point t0 = Clock::now();
  struct Step {
    int at_s;            // seconds after t0
    bool fail;           // record a failure first
    bool blocked_after;  // then: is the key blocked?
  };
  const Step steps[] = {
      {0, true, false},   {1, true, false}, {2, true, true},  // the third failure blocks
      {30, false, true},                                      // still within the window
      {60, false, false},                                     // the first failure has aged out
      {61, true, false},                                      // the second has aged out too
      {61, true, true},                                       // three in the window again
      {62, false, false},                                     // and the third
  };
  for (const Step& s : steps) {
    const auto now = t0 + std::chrono::seconds(s.at_s);
    if (s.fail) w.failed("k", now);
    EXPECT_EQ(w.blocked("k", now), s.blocked_after) << "at " << s.at_s << " s";
  }
  EXPECT_FALSE(w.blocked("other", t0 + 62s));
  w.succeeded("k");
  EXPECT_FALSE(w.blocked("k", t0 + 62s));
}

}  // namespace
}  // namespace devserver
