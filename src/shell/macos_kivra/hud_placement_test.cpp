#include "macos_kivra/hud_placement.hpp"

#include <gtest/gtest.h>

#include "macos_kivra/hud_overlay.hpp"

namespace tavrin::kivra_hud::placement {
namespace {

// A 1280 by 800 screen with a 28-point top panel, bottom-left coordinates.
ScreenInfo panel_screen() {
  ScreenInfo s;
  s.w = 1280, s.h = 800;
  s.vw = 1280, s.vh = 772;
  s.k = 28;
  s.top_edge = 800;
  return s;
}

TEST(HudPlacement, PlacesThePillForEachStyleAndPreference) {
  using Style = dot_scope::Placement;
  const struct {
    const char* name;
    Style style;
    bool pretend_notch;
    std::uint8_t preference;
    bool notch_indicator;
    std::uint8_t kind;
    float window_top;  // top-left coordinates
    float pill_middle;  // top-left coordinates
    float notch_width, island_width;
    HudAnchor anchor;
  } cases[] = {
      // The window sits at the usable top, its pill 6 points under it, as the Part's pill does.
      {"below the top panel", Style::below, false, 0, false, 2, 28, 28 + 19, 0, 0, {true, true, 640, 28 + 38}},
      {"at the bottom", Style::below, false, 1, false, 2, 800 - 128, 800 - 37, 0, 0, {true, false, 640, 800 - 56}},
      {"fitted into the panel", Style::menu_bar, false, 0, false, 2, 0, 14, 0, 0, {true, true, 640, 14 + 11 + 6}},
      {"a notch style without a notch fits into the panel", Style::notch, false, 0, false, 2, 0, 14, 0, 0,
       {true, true, 640, 14 + 11 + 6}},
      {"an island out of a pretend notch", Style::notch, true, 0, false, 0, 0, 28 + 20, 185, 185 + 56,
       {true, true, 640, 28 + 20 + 13 + 7 + 6}},
      {"ears around a pretend notch", Style::below, true, 0, true, 1, 0, 14, 185, 253, {true, true, 640, 14 + 13 + 7 + 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dot_scope::Tuning t;
    t.placement = c.style;
    t.pretend_notch = c.pretend_notch;
    const auto out = place(panel_screen(), t, c.preference, c.notch_indicator);
    ASSERT_TRUE(out.placed);
    const Placed& p = *out.placed;
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_FLOAT_EQ(p.left, 640 - 160) << "centred";
    EXPECT_NEAR(800 - p.top, c.window_top, 1e-3);
    EXPECT_NEAR(800 - p.top + 64 + p.graphic_offset, c.pill_middle, 1e-3);
    EXPECT_FLOAT_EQ(p.notch_width, c.notch_width);
    EXPECT_FLOAT_EQ(p.island_width, c.island_width);
    EXPECT_EQ(out.anchor.present, c.anchor.present);
    EXPECT_EQ(out.anchor.upper, c.anchor.upper);
    EXPECT_FLOAT_EQ(out.anchor.x, c.anchor.x);
    EXPECT_NEAR(out.anchor.y, c.anchor.y, 1e-3);
  }
}

TEST(HudPlacement, OffHidesTheHudAndStillPublishesAnAnchorUnderTheUsableTop) {
  const auto out = place(panel_screen(), {}, 2, false);
  EXPECT_FALSE(out.placed);
  EXPECT_EQ(out.anchor, (HudAnchor{true, true, 640, 28 + 6}));
  EXPECT_EQ(anchor(), HudAnchor{}) << "nothing published yet";
  publish(out.anchor);
  EXPECT_EQ(anchor(), out.anchor);
  publish({});
}

TEST(HudPlacement, AnIslandFitsTheGridToItsWidthOnceWhenTheShapeChanges) {
  macos_kivra::HudScene scene{Hud::fresh({}, Instant{})};
  dot_scope::Tuning t;
  t.placement = dot_scope::Placement::notch;
  t.pretend_notch = true;
  const auto out = place(panel_screen(), t, 0, false);
  ASSERT_TRUE(out.placed);
  EXPECT_TRUE(macos_kivra::apply_placement(scene, *out.placed));
  EXPECT_FALSE(macos_kivra::apply_placement(scene, *out.placed)) << "the same placement changes nothing";
  EXPECT_EQ(scene.hud.placement.kind, 0);
  // Margin (26 - 2.6 * 8) / 2 = 2.6, raised by the spacing to 5.2; (241 - 14 - 10.4) / 2.6 + 1 columns.
  EXPECT_EQ(scene.hud.scope.tuning.columns, 84);
  EXPECT_NEAR(scene.hud.scope.tuning.width, 10.4f + 2.6f * 83, 1e-3);
}

}  // namespace
}  // namespace tavrin::kivra_hud::placement
