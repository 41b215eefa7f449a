#include <gtest/gtest.h>

#include <optional>

#include "kivra/el/visual.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// The bubble: the last draw record with the bubble's corners and no clip, in points.
std::optional<types::Rect> tooltip_bubble(const RuntimeCore& r) {
  const float s = r.window().pixel_scale;
  for (auto it = r.paint().display.draws.rbegin(); it != r.paint().display.draws.rend(); ++it) {
    if (it->kind() == 0 && it->radii[0] == 5.0F * s && it->clip == render::kNoClip && it->params[0] == std::max(s, 1.0F)) {
      return types::Rect{it->rect[0] / s, it->rect[1] / s, (it->rect[0] + it->rect[2]) / s, (it->rect[1] + it->rect[3]) / s};
    }
  }
  return std::nullopt;
}

// Three helped elements in a 300 x 200 window: a wide one with a badge painted over its middle,
// one at the left edge low in the window, and one at the window's bottom right.
el::El tooltip_view(Recording&) {
  return el::group()
      .size(300, 200)
      .child(el::group().key("wide").absolute(40, 20).size(200, 30).bg({0.5F, 0.5F, 0.5F, 1}).help("Saves the file"))
      .child(el::group().key("badge").absolute(120, 20).size(40, 30).bg({1, 0, 0, 1}).focusable())
      .child(el::group().key("left").absolute(0, 80).size(30, 20).bg({0, 1, 0, 1}).help("Left"))
      .child(el::group().key("low").absolute(200, 176).size(60, 20).bg({0, 0, 1, 1}).help("Near the bottom"));
}

struct HelpedWindow {
  Harness<Recording> h{Recording{}, tooltip_view, 300.0F, 200.0F};
  RuntimeCore& r = h.runtime();
  HelpedWindow() {
    r.set_text_system(testing::text_config().text);
    test_access(r).hover().tooltip_delay = 0.5;
    h.advance(0.0);
  }
  void move(float x, float y) {
    h.move(x, y);
    h.advance(0.01);
  }
};

// What lies over an element cuts its help in two; the pointer passing from one piece to the other
// stays with the same target and keeps its arrival time, while another element starts the delay
// again. The bubble shows once the delay has passed without the pointer moving.
TEST(Tooltip, TheDelayRunsFromTheArrivalAtATargetAndShowsTheBubbleWhenItEnds) {
  HelpedWindow w;
  std::vector<std::pair<float, float>> wide;
  for (const paint::HelpRegion& g : w.r.paint().display.help) {
    if (g.text == "Saves the file") wide.emplace_back(g.rect.x0, g.rect.x1);
  }
  EXPECT_EQ(wide, (std::vector<std::pair<float, float>>{{40.0F, 120.0F}, {160.0F, 240.0F}}))
      << "the badge painted later cuts the wide element's help";

  w.move(50, 30);
  ASSERT_TRUE(w.r.hover().tooltip);
  const double arrived = w.r.hover().tooltip->arrived;
  w.move(140, 30);
  EXPECT_FALSE(w.r.hover().tooltip) << "over the badge there is no help";
  w.move(50, 30);
  const double again = w.r.hover().tooltip->arrived;
  w.h.advance(0.2);
  w.move(200, 30);
  ASSERT_TRUE(w.r.hover().tooltip);
  EXPECT_EQ(w.r.hover().tooltip->key, "wide");
  EXPECT_EQ(w.r.hover().tooltip->arrived, again) << "the other piece of the same element keeps the arrival";
  EXPECT_GT(again, arrived);
  EXPECT_FALSE(tooltip_bubble(w.r)) << "not before the delay";
  EXPECT_FALSE(w.r.hover().help_tip);

  w.h.advance(0.35);
  const auto shown = tooltip_bubble(w.r);
  ASSERT_TRUE(shown);
  EXPECT_EQ(w.r.hover().help_tip, "Saves the file");
  EXPECT_NE(w.r.paint().display.draws.back().kind(), 0.0F) << "the help text is drawn last, over the bubble";
  EXPECT_FLOAT_EQ(shown->y0, 56.0F) << "6 points below the anchor";
  EXPECT_NEAR((shown->x0 + shown->x1) / 2.0F, 140.0F, 0.5F) << "centred on the anchor";

  w.move(15, 90);
  EXPECT_EQ(w.r.hover().tooltip->key, "left");
  EXPECT_GT(w.r.hover().tooltip->arrived, again) << "another element starts the delay again";
  EXPECT_FALSE(tooltip_bubble(w.r));
}

// Near the window's bottom the bubble opens above its anchor; at the left edge it starts 4 points
// in; input dismisses it until the pointer finds another target.
TEST(Tooltip, TheBubbleKeepsInsideTheWindowAndStaysDismissedUntilTheTargetChanges) {
  HelpedWindow w;
  w.move(220, 186);
  w.h.advance(0.6);
  const auto low = tooltip_bubble(w.r);
  ASSERT_TRUE(low);
  EXPECT_FLOAT_EQ(low->y1, 170.0F) << "6 points above the anchor's top";

  w.move(10, 90);
  w.h.advance(0.6);
  const auto left = tooltip_bubble(w.r);
  ASSERT_TRUE(left);
  EXPECT_FLOAT_EQ(left->x0, 4.0F);
  EXPECT_FLOAT_EQ(left->y0, 106.0F);

  w.h.press_at(10, 90);
  w.h.advance(0.01);
  w.h.release_at(10, 90);
  w.h.advance(0.6);
  EXPECT_FALSE(tooltip_bubble(w.r)) << "a press dismisses the tip";
  EXPECT_FALSE(w.r.hover().help_tip);
  w.move(12, 92);
  w.h.advance(0.6);
  EXPECT_FALSE(tooltip_bubble(w.r)) << "moving over the same target keeps it dismissed";

  w.move(220, 186);
  w.move(10, 90);
  w.h.advance(0.6);
  EXPECT_TRUE(tooltip_bubble(w.r)) << "a new target shows again after its delay";
}

}  // namespace
}  // namespace kivra::runtime
