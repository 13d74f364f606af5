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

// Attempts are reserved before they are checked: at the limit a hard cap refuses the
// next one, a slow-down gives it a start `spacing` after the previous slowed one; an
// attempt that succeeded is released and stops counting.
TEST(FailureWindow, ReservesAttemptsAndCapsOrSpacesThemAtTheLimit) {
  using Clock = FailureWindow::Clock;
  const Clock::time_point t0 = Clock::now();
  struct Step {
    int at_ms;     // after t0
    bool release;  // release this attempt right away (it succeeded)
    bool refused;  // expected, with no spacing
    int start_ms;  // expected start, with a 1000 ms spacing
  };
  const Step steps[] = {
      {0, false, false, 0},      {0, false, false, 0},    // two pending
      {0, true, false, 0},       {10, false, false, 10},  // a success frees its place
      {20, false, true, 20},     {20, false, true, 1020},
      {30, false, true, 2020},    // spaced from the first slowed
      {5000, false, true, 5000},  // spacing long over
  };
  for (const bool spaced : {false, true}) {
    FailureWindow w(3, std::chrono::seconds(60),
                    spaced ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
    size_t expected_count = 0;
    for (const Step& s : steps) {
      const auto now = t0 + std::chrono::milliseconds(s.at_ms);
      const auto r = w.reserve("k", now);
      if (!spaced) {
        EXPECT_EQ(r.refused, s.refused) << "at " << s.at_ms << " ms";
        if (r.refused) continue;
      } else {
        EXPECT_FALSE(r.refused);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(r.start - t0).count(), s.start_ms)
            << "at " << s.at_ms << " ms";
      }
      if (s.release)
        w.release("k", r.id);
      else
        ++expected_count;
      EXPECT_EQ(w.count("k", now), expected_count) << "at " << s.at_ms << " ms";
    }
    // Other keys are untouched, and the window ages the attempts out.
    EXPECT_EQ(w.reserve("other", t0).start, t0);
    EXPECT_EQ(w.count("k", t0 + std::chrono::seconds(66)), 0u);
  }
}

}  // namespace
}  // namespace devserver
