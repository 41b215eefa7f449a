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
