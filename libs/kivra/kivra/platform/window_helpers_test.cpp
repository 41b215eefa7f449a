#include "kivra/platform/window_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kivra::platform::x11 {
namespace {

namespace pl = overlay::placement;

TEST(ResolveFrame, ScreensAreChosenByPlacementPointerAndFallback) {
  // Two side by side, 1000 points wide each; the second is display 7.
  const std::vector<ScreenInfo> two{{0, {0, 0, 1000, 800}, {0, 0, 1000, 770}}, {7, {1000, 0, 1000, 800}, {}}};
  const pl::Layout layout{100, 50, 10, 20, 0, false};
  struct Case {
    const char* name;
    pl::Placement placement;
    std::optional<std::pair<double, double>> pointer;
    std::optional<std::uint32_t> current;
    double x;
  };
  const Case cases[] = {
      {"the pointer exactly on the shared edge: the right-hand screen", {pl::Pointer{}, {}}, std::pair{1000.0, 10.0},
       std::nullopt, 1020},
      {"the pointer on the left one", {pl::Pointer{}, {}}, std::pair{999.0, 10.0}, std::nullopt, 20},
      {"no screen under the pointer: the current one", {pl::Pointer{}, {}}, std::pair{5000.0, 10.0}, 7u, 1020},
      {"a display by id", {pl::Display{7}, {}}, std::nullopt, std::nullopt, 1020},
      {"an unplugged display: the first screen", {pl::Display{3}, {}}, std::nullopt, std::nullopt, 20},
      {"an unplugged monitor: the first screen", {pl::Monitor{9}, {}}, std::nullopt, 7u, 20},
      {"the primary", {pl::Primary{}, {}}, std::pair{1500.0, 10.0}, 7u, 20},
  };
  for (const auto& c : cases) {
    const auto frame = resolve_frame(layout, c.placement, two, c.pointer, c.current);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->x, c.x) << c.name;
    EXPECT_EQ(frame->y, 10) << c.name;
  }
  EXPECT_FALSE(resolve_frame(layout, {}, {}, std::nullopt, std::nullopt)) << "no screens";
}

TEST(ResolveFrame, LayoutsAndModesSizeAndAlign) {
  const std::vector<ScreenInfo> one{{0, {100, 50, 1000, 800}, {}}};
  const auto frame = [&](pl::Layout layout, std::optional<pl::Mode> mode) {
    return *resolve_frame(layout, {pl::Primary{}, mode}, one, std::nullopt, std::nullopt);
  };
  EXPECT_EQ(frame({0, 0, 0, 0, 0, false}, {}), (Frame{100, 50, 1, 1})) << "0 × 0 gives 1 × 1";
  EXPECT_EQ(frame({std::nanf(""), 10, 0, 0, 0, false}, {}).width, 1) << "NaN counts as 1";
  EXPECT_EQ(frame({200, 100, 0, 0, 1, false}, {}), (Frame{500, 50, 200, 100})) << "centred at the top";
  EXPECT_EQ(frame({200, 100, 30, 40, 2, true}, {}), (Frame{860, 720, 200, 100})) << "bottom right with insets";
  EXPECT_EQ(frame({200, 100, 0, 0, 0, false}, pl::Mode{pl::Fill{}}), (Frame{100, 50, 1000, 800}));
  EXPECT_EQ(frame({200, 100, 0, 0, 0, false}, pl::Mode{pl::At{5, 6, 70, 0}}), (Frame{105, 56, 70, 1}));
  EXPECT_EQ(frame({200, 100, 0, 0, 0, false}, pl::Mode{pl::Anchored{2, true, 8, 9}}), (Frame{891, 742, 200, 100}));
}

}  // namespace
}  // namespace kivra::platform::x11
