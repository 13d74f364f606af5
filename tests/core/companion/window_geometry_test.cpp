#include "companion/window_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

TEST(FitPlacement, KeepsTheWindowOnScreensThatExist) {
  const Rect left{0, 0, 1920, 1040};
  const Rect right{1920, 0, 1280, 984};
  struct Case {
    const char* name;
    WindowPlacement saved;
    std::vector<Rect> screens;
    WindowPlacement want;
  };
  const std::vector<Case> cases = {
      {"fits as saved", {{100, 80, 1400, 860}, false}, {left}, {{100, 80, 1400, 860}, false}},
      {"maximised kept", {{100, 80, 1400, 860}, true}, {left, right}, {{100, 80, 1400, 860}, true}},
      {"on the second screen", {{2000, 50, 1100, 700}, false}, {left, right}, {{2000, 50, 1100, 700}, false}},
      {"second screen gone: centred on the first",
       {{2000, 50, 1100, 700}, false},
       {left},
       {{410, 170, 1100, 700}, false}},
      {"too big for a smaller screen", {{0, 0, 2500, 1400}, false}, {right}, {{1920, 0, 1280, 984}, false}},
      {"hanging off the right edge is pulled in",
       {{1500, 100, 1400, 860}, false},
       {left},
       {{520, 100, 1400, 860}, false}},
      {"title bar above the screen is pulled down",
       {{100, -40, 1400, 860}, false},
       {left},
       {{100, 0, 1400, 860}, false}},
      {"below the smallest size", {{10, 10, 300, 200}, false}, {left}, {{10, 10, 1100, 700}, false}},
      {"far away", {{-30000, 9000, 1400, 860}, true}, {left, right}, {{260, 90, 1400, 860}, true}},
      {"no screens known", {{5, 6, 7, 8}, false}, {}, {{5, 6, 7, 8}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_placement(c.saved, c.screens, 1100, 700), c.want) << c.name;
}

TEST(PlacementRecord, RoundTripsAndRejectsBadValues) {
  const WindowPlacement p{{-1900, 20, 1400, 860}, true};
  EXPECT_EQ(placement_from_record(placement_to_record(p)), p);
  const std::vector<Record> bad = {nullptr,
                                   "x",
                                   Record::object(),
                                   Record{{"x", 1}, {"y", 2}, {"w", 0}, {"h", 5}},
                                   Record{{"x", "1"}, {"y", 2}, {"w", 3}, {"h", 5}},
                                   Record{{"x", 1e12}, {"y", 2}, {"w", 3}, {"h", 5}}};
  for (const auto& r : bad) EXPECT_FALSE(placement_from_record(r).has_value()) << r.dump();
}

}  // namespace
}  // namespace tarnwick
