#include "companion/tray_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono;

LocalTime hm(int h, int m) {
  return LocalTime(local_days(year{2027} / 1 / 3).time_since_epoch() + hours(h) + minutes(m));
}

TEST(TrayState, FollowsTheEngineReports) {
  struct Step {
    const char* what;
    std::function<void(TrayState&)> report;
    TrayLook look;
    const char* tooltip;
  };
  const std::vector<Step> steps = {
      {"fresh", [](TrayState&) {}, TrayLook::stopped, "Tarnwick Divovu — Stopped"},
      {"start", [](TrayState& s) { s.started(hm(8, 0)); }, TrayLook::watching,
       "Tarnwick Divovu — Watching (last pass 08:00)\nSync started."},
      {"connected", [](TrayState& s) { s.status(true, true, "Watching C:\\exports", hm(8, 1)); },
       TrayLook::watching, "Tarnwick Divovu — Watching (last pass 08:01)\nWatching C:\\exports"},
      {"row",
       [](TrayState& s) {
         s.entry(Record{{"tx_id", "0312"}, {"status", "Staged"}}, hm(9, 15));
       },
       TrayLook::watching, "Tarnwick Divovu — Watching (last pass 09:15)\nTX-0312 → Staged"},
      {"outage", [](TrayState& s) { s.error("a.csv: backend unreachable (timeout)", hm(9, 20)); },
       TrayLook::error, "Tarnwick Divovu — Error\na.csv: backend unreachable (timeout)"},
      {"rows again",
       [](TrayState& s) {
         s.entry(Record{{"tx_id", "0313"}, {"status", "Duplicate"}}, hm(9, 30));
       },
       TrayLook::watching, "Tarnwick Divovu — Watching (last pass 09:30)\nTX-0313 → Duplicate"},
      {"poller ended",
       [](TrayState& s) { s.status(true, false, "Watch folder not found: D:\\x", hm(9, 31)); },
       TrayLook::error, "Tarnwick Divovu — Error\nWatch folder not found: D:\\x"},
      {"stop", [](TrayState& s) { s.stopped(hm(9, 32)); }, TrayLook::stopped,
       "Tarnwick Divovu — Stopped\nSync stopped."},
      {"manual sync report",
       [](TrayState& s) { s.status(false, false, "Manual sync complete — no new files found.", hm(10, 0)); },
       TrayLook::stopped, "Tarnwick Divovu — Stopped\nManual sync complete — no new files found."},
      {"error while stopped", [](TrayState& s) { s.error("b.csv: locked", hm(10, 1)); }, TrayLook::stopped,
       "Tarnwick Divovu — Stopped\nb.csv: locked"},
  };
  TrayState s;
  for (const auto& st : steps) {
    st.report(s);
    EXPECT_EQ(s.look(), st.look) << st.what;
    EXPECT_EQ(s.tooltip(), st.tooltip) << st.what;
  }
}

TEST(TrayState, PollingFollowsStartAndStop) {
  TrayState s;
  EXPECT_FALSE(s.polling());
  s.started(hm(1, 0));
  EXPECT_TRUE(s.polling());
  s.stopped(hm(1, 1));
  EXPECT_FALSE(s.polling());
}

TEST(FitTooltip, CutsAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", 127, "short"},
      {"abcdefghij", 8, "abcde…"},
      {"ab→cdefgh", 7, "ab…"},  // the arrow's three bytes are not split
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_tooltip(c.text, c.max), c.want) << c.text;
    EXPECT_LE(fit_tooltip(c.text, c.max).size(), c.max);
  }
  TrayState s;
  s.event(std::string(300, 'x'), hm(1, 0));
  EXPECT_LE(s.tooltip().size(), kTooltipMaxBytes);
}

}  // namespace
}  // namespace tarnwick
