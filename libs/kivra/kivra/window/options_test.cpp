#include "kivra/window/options.hpp"

#include <gtest/gtest.h>

#include "kivra/window/scale.hpp"

namespace kivra::windows {
namespace {

TEST(WindowOptions, TheMinimumInnerSizeFallsBackAndStaysUnderTheMaximum) {
  struct Case {
    const char* name;
    WindowOptions options;
    std::optional<PointSize> caller_default;
    PointSize expected;
  };
  WindowOptions capped;
  capped.max_size = PointSize{300, 500};
  WindowOptions own;
  own.min_size = PointSize{500, 450};
  const Case cases[] = {
      {"no sizes: 420 by 400", WindowOptions{}, std::nullopt, {420, 400}},
      {"a maximum of 300 by 500 lowers it", capped, std::nullopt, {300, 400}},
      {"the caller's default", WindowOptions{}, PointSize{860, 560}, {860, 560}},
      {"the options' own before the default", own, PointSize{860, 560}, {500, 450}},
  };
  for (const auto& c : cases) {
    const auto a = c.options.attributes("Tavrin", c.caller_default, true, 980, 760);
    EXPECT_EQ(a.min_inner_size, c.expected) << c.name;
  }
}

// A window fits a smaller work area down to its fitting minimum and no further; one that fits
// keeps its size.
TEST(WindowOptions, AWindowIsFittedToASmallerWorkAreaDownToItsFittingMinimum) {
  struct Case {
    const char* name;
    PointSize area;
    PointSize frame;
    std::optional<PointSize> expected;
  };
  const Case cases[] = {
      {"it fits", {1920, 1050}, {0, 0}, std::nullopt},
      {"exactly", {980, 760}, {0, 0}, std::nullopt},
      {"a 768-point screen less a panel", {1366, 740}, {0, 0}, PointSize{980, 740}},
      {"with a title bar", {1366, 768}, {0, 30}, PointSize{980, 738}},
      {"narrow and short", {900, 600}, {0, 0}, PointSize{900, 600}},
      {"at the minimum", {860, 560}, {0, 0}, PointSize{860, 560}},
      {"under the minimum's height", {1024, 500}, {0, 0}, std::nullopt},
      {"under the minimum's width once framed", {864, 700}, {8, 30}, std::nullopt},
      {"the test server's 640 by 480", {640, 480}, {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitted_size({980, 760}, {860, 560}, c.area, c.frame), c.expected) << c.name;
  }
  WindowOptions fixed;
  fixed.min_size = PointSize{980, 760};
  fixed.max_size = PointSize{980, 760};
  EXPECT_EQ(fixed.attributes("Tavrin", std::nullopt, true, 980, 760).fit_min_inner_size, (PointSize{980, 760}))
      << "without its own, the minimum";
  fixed.fit_min_size = PointSize{860, 560};
  EXPECT_EQ(fixed.attributes("Tavrin", std::nullopt, true, 980, 760).fit_min_inner_size, (PointSize{860, 560}));
}

TEST(WindowOptions, AttributesCarryTheOptions) {
  WindowOptions o;
  o.size = std::pair<std::uint32_t, std::uint32_t>{1200, 800};
  o.borderless = true;
  o.level = WindowLevel::always_on_top;
  o.resizable = false;
  o.transparent = true;
  const auto a = o.attributes("Tavrin", std::nullopt, false, 980, 760);
  EXPECT_EQ(a.title, "Tavrin");
  EXPECT_EQ(a.inner_size_pixels, (std::pair<std::uint32_t, std::uint32_t>{1200, 800}));
  EXPECT_FALSE(a.position) << "no position: the library centres the window";
  EXPECT_FALSE(a.decorations);
  EXPECT_FALSE(a.resizable);
  EXPECT_TRUE(a.transparent);
  EXPECT_FALSE(a.visible);
  EXPECT_EQ(a.level, WindowLevel::always_on_top);
}

TEST(BackingScale, AWindowNotYetShownTakesTheScaleOfTheDisplayItOverlapsMost) {
  const window::ScreenScale screens[] = {{{0, 0, 1000, 800}, 1.0}, {{1000, 0, 1000, 800}, 2.0}};
  struct Case {
    const char* name;
    bool shown;
    window::Frame frame;
    float expected;
  };
  const Case cases[] = {
      {"mostly on the second", false, {900, 100, 400, 300}, 2.0f},
      {"mostly on the first", false, {700, 100, 400, 300}, 1.0f},
      {"equal halves: the later display", false, {800, 100, 400, 300}, 2.0f},
      {"on no display: its own", false, {5000, 5000, 10, 10}, 1.5f},
      {"shown: its own", true, {900, 100, 400, 300}, 1.5f},
  };
  for (const auto& c : cases) EXPECT_EQ(window::backing_scale(c.shown, c.frame, screens, 1.5), c.expected) << c.name;
}

}  // namespace
}  // namespace kivra::windows
