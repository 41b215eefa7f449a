#include "desktop_shell/overlays/hud_placement.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "desktop_shell/overlays/hud_overlay.hpp"

namespace tavrin::kivra_hud::placement {
namespace {

// The fixture's Xvfb screen as the window library reports it: 1440 by 900, no panel, so no status
// bar thickness either. Bottom-left coordinates.
ScreenInfo xvfb_screen() {
  ScreenInfo s;
  s.w = 1440, s.h = 900;
  s.vw = 1440, s.vh = 900;
  s.top_edge = 900;
  return s;
}

// A 1280 by 800 screen with a 28-point top panel.
ScreenInfo panel_screen() {
  ScreenInfo s;
  s.w = 1280, s.h = 800;
  s.vw = 1280, s.vh = 772;
  s.top_edge = 800;
  return s;
}

// The overlay frame as X11 sees it (top-left coordinates).
struct Frame {
  float x, y, w, h;
  friend bool operator==(const Frame&, const Frame&) = default;
};
Frame frame_of(const kivra::overlay::Requests& r) {
  const auto* at = r.placement ? std::get_if<kivra::overlay::placement::At>(&*r.placement) : nullptr;
  if (at == nullptr) return {-1, -1, -1, -1};
  return {at->x, at->y, at->width, at->height};
}

struct HudRun {
  HudWindow window;
  bool shown = false;
  kivra::overlay::OverlayHandleBase overlay;  // hostless: it records what it was asked
  bool place_with(std::uint8_t preference, dot_scope::Tuning tuning = {}, ScreenInfo screen = xvfb_screen(),
                  bool notch_indicator = false) {
    PlaceInput in;
    in.screen = screen;
    in.tuning = tuning;
    in.indicator_position = preference;
    in.notch_indicator = notch_indicator;
    return place(window, shown, in, overlay);
  }
  kivra::overlay::Requests take() { return overlay.shared()->take(); }
};

TEST(HudPlacement, TopBottomAndOffOnTheFixturesScreen) {
  publish({});
  EXPECT_EQ(anchor(), (HudAnchor{false, false, 40, 0})) << "before any placement";
  HudRun run;
  const struct {
    const char* name;
    std::uint8_t preference;
    std::optional<Frame> frame;
    HudAnchor anchor;
  } cases[] = {
      {"top: the pill just under the top edge, the window above it", 0, Frame{560, -45, 320, 128},
       {true, true, 720, 38}},
      {"bottom: 24 + 13 + 64 above the usable bottom", 1, Frame{560, 799, 320, 128}, {true, false, 720, 844}},
      {"off hides, with an anchor 6 under the usable top", 2, std::nullopt, {true, true, 720, 6}},
      {"an unknown preference is top", 7, Frame{560, -45, 320, 128}, {true, true, 720, 38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool was_shown = run.shown;
    run.place_with(c.preference);
    const auto r = run.take();
    EXPECT_EQ(anchor(), c.anchor);
    if (c.frame) {
      EXPECT_EQ(frame_of(r), *c.frame);
      EXPECT_TRUE(run.shown);
      EXPECT_EQ(r.visible, was_shown ? std::nullopt : std::optional(true)) << "shown only when it was hidden";
    } else {
      EXPECT_FALSE(r.placement);
      EXPECT_FALSE(run.shown);
      EXPECT_EQ(r.visible, std::optional(false));
      EXPECT_FALSE(live_text_suppressed());
    }
  }
  publish({});
}

// Two displays side by side, the second taller with a 30-point panel along its top: the HUD goes
// to the one under the pointer, the first when none holds it, with y measured up from the bottom
// of the first.
TEST(HudPlacement, TheScreenIsTheOneUnderThePointer) {
  namespace wh = kivra::platform::x11;
  std::vector<wh::ScreenInfo> screens(2);
  screens[0].display = 0;
  screens[0].bounds = {0, 0, 1440, 900};
  screens[0].usable = {0, 0, 1440, 900};
  screens[1].display = 1;
  screens[1].bounds = {1440, 0, 1280, 1024};
  screens[1].usable = {1440, 30, 1280, 994};
  const struct {
    const char* name;
    std::optional<std::pair<double, double>> pointer;
    std::uint32_t display;
  } cases[] = {
      {"on the first", std::pair{720.0, 450.0}, 0},
      {"on the second", std::pair{2000.0, 1000.0}, 1},
      {"the second's left edge belongs to it", std::pair{1440.0, 0.0}, 1},
      {"below the first, beside the second: the first", std::pair{1000.0, 950.0}, 0},
      {"no pointer: the first", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = screen_of(screens, c.pointer);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->display, c.display);
    EXPECT_FLOAT_EQ(s->top_edge, 900) << "the first screen's top";
  }
  const auto second = *screen_of(screens, std::pair{2000.0, 500.0});
  EXPECT_FLOAT_EQ(second.x, 1440);
  EXPECT_FLOAT_EQ(second.y, -124) << "its bottom 124 below the first's";
  EXPECT_FLOAT_EQ(second.h, 1024);
  EXPECT_FLOAT_EQ(second.vy, -124);
  EXPECT_FLOAT_EQ(second.vh, 994);
  EXPECT_FLOAT_EQ(second.t + second.left_area + second.right_area + second.k, 0) << "no notch, no status bar";
  // Top, style 0: centred on the second screen, the pill 6 under its usable top.
  const auto out = placement_on(second, {}, 0, false);
  ASSERT_TRUE(out.placed);
  EXPECT_FLOAT_EQ(out.placed->left + 160, 1440 + 640);
  EXPECT_EQ(out.anchor, (HudAnchor{true, true, 2080, 30 + 6 + 26 + 6}));
  EXPECT_FALSE(screen_of({}, std::pair{0.0, 0.0})) << "no screen, no placement";
}

TEST(HudPlacement, TheWindowLevelChangesOnlyWithRaised) {
  HudRun run;
  dot_scope::Tuning below, menu_bar;
  menu_bar.placement = dot_scope::Placement::menu_bar;
  run.place_with(0, below);
  EXPECT_EQ(run.take().level, std::optional<std::int64_t>(25)) << "the first placement sets it";
  run.place_with(1, below);
  EXPECT_FALSE(run.take().level) << "moved, not raised";
  run.place_with(0, menu_bar);
  EXPECT_EQ(run.take().level, std::optional<std::int64_t>(26));
  run.place_with(0, menu_bar);
  const auto same = run.take();
  EXPECT_FALSE(same.level);
  EXPECT_TRUE(same.placement) << "the frame is set every time";
  run.place_with(2, menu_bar);
  (void)run.take();
  run.place_with(0, menu_bar);
  EXPECT_EQ(run.take().level, std::optional<std::int64_t>(26)) << "after off, the next placement counts as changed";
  publish({});
}

TEST(HudPlacement, PlacesThePillForEachStyleAndNotch) {
  using Style = dot_scope::Placement;
  const struct {
    const char* name;
    Style style;
    bool pretend_notch;
    bool notch_indicator;
    std::uint8_t kind;
    float window_top;   // top-left coordinates
    float notch_width, island_width;
    HudAnchor anchor;
  } cases[] = {
      // The 28 points above the usable top count as the menu bar, fitted with scale 22 / 26.
      {"fitted into the menu bar", Style::menu_bar, false, false, 2, 0, 0, 0, {true, true, 640, 14 + 11 + 6}},
      {"a notch style without a notch fits into the menu bar", Style::notch, false, false, 2, 0, 0, 0,
       {true, true, 640, 14 + 11 + 6}},
      {"out of a pretend notch", Style::notch, true, false, 0, 0, 185, 185 + 56, {true, true, 640, 28 + 20 + 13 + 7 + 6}},
      {"an island round a pretend notch", Style::below, true, true, 1, 0, 185, 253, {true, true, 640, 14 + 13 + 7 + 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dot_scope::Tuning t;
    t.placement = c.style;
    t.pretend_notch = c.pretend_notch;
    const auto out = placement_on(panel_screen(), t, 0, c.notch_indicator);
    ASSERT_TRUE(out.placed);
    const Placed& p = *out.placed;
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_FLOAT_EQ(p.left, 640 - 160) << "centred";
    EXPECT_NEAR(800 - p.top, c.window_top, 1e-3);
    EXPECT_FLOAT_EQ(p.notch_width, c.notch_width);
    EXPECT_FLOAT_EQ(p.island_width, c.island_width);
    EXPECT_EQ(out.anchor.present, c.anchor.present);
    EXPECT_EQ(out.anchor.upper, c.anchor.upper);
    EXPECT_FLOAT_EQ(out.anchor.x, c.anchor.x);
    EXPECT_NEAR(out.anchor.y, c.anchor.y, 1e-3);
  }
}

TEST(HudPlacement, APretendNotchWithStyleTwoGrowsTheIslandOutOfTheTopEdge) {
  dot_scope::Tuning t;
  t.placement = dot_scope::Placement::notch;
  t.pretend_notch = true;
  for (const float spread : {28.0f, 60.0f, 500.0f}) {
    t.island_spread = spread;
    const auto out = placement_on(xvfb_screen(), t, 0, false);
    ASSERT_TRUE(out.placed);
    EXPECT_FLOAT_EQ(out.placed->notch_width, 185) << "centred on the top edge";
    EXPECT_FLOAT_EQ(out.placed->left + 160, 720);
    EXPECT_FLOAT_EQ(900 - out.placed->top, 0) << "frame y 0";
    EXPECT_LE(out.placed->island_width, 318);
  }
  t.pretend_notch = false;
  EXPECT_EQ(placement_on(xvfb_screen(), t, 0, false).placed->kind, 2) << "only the pretend notch reaches the notch";
  t.pretend_notch = true;
  EXPECT_LE(placement_on(xvfb_screen(), t, 0, true).placed->island_width, 318) << "the notch indicator's island";
}

TEST(HudPlacement, AnIslandFitsTheGridToItsWidthOnceWhenTheShapeChanges) {
  desktop_shell::HudScene scene{Hud::fresh({}, Instant{})};
  dot_scope::Tuning t;
  t.placement = dot_scope::Placement::notch;
  t.pretend_notch = true;
  scene.hud.requested = t;
  bool shown = false;
  kivra::overlay::OverlayHandleBase overlay;
  PlaceInput in;
  in.screen = panel_screen();
  in.tuning = t;
  EXPECT_TRUE(place(scene.window, shown, in, overlay));
  EXPECT_TRUE(desktop_shell::refit(scene));
  EXPECT_FALSE(place(scene.window, shown, in, overlay)) << "the same placement changes nothing";
  EXPECT_FALSE(desktop_shell::refit(scene));
  EXPECT_EQ(scene.hud.placement.kind, 0);
  // Margin (26 - 2.6 * 8) / 2 = 2.6, raised by the spacing to 5.2; (241 - 14 - 10.4) / 2.6 + 1 columns.
  EXPECT_EQ(scene.hud.scope.tuning.columns, 84);
  EXPECT_NEAR(scene.hud.scope.tuning.width, 10.4f + 2.6f * 83, 1e-3);
  EXPECT_TRUE(live_text_suppressed()) << "any shape but the island holds the live text back";
  publish({});
}

TEST(HudPlacement, OffTheMainThreadOnlyTheSuppressionAndShowingRun) {
  publish({});
  HudRun run;
  PlaceInput in;
  in.screen = xvfb_screen();
  in.main_thread = false;
  place(run.window, run.shown, in, run.overlay);
  const auto r = run.take();
  EXPECT_FALSE(r.placement);
  EXPECT_EQ(r.visible, std::optional(true));
  EXPECT_TRUE(live_text_suppressed());
  EXPECT_EQ(anchor(), HudAnchor{}) << "nothing published";
}

TEST(HudPlacement, TheLiveTextLineWakesTheOverlayOnlyOnAChange) {
  std::vector<std::optional<LiveTextLine>> woken;
  set_live_text_wake([&](const std::optional<LiveTextLine>& line) { woken.push_back(line); });
  set_live_text_suppressed(false);
  live_text_line(std::nullopt);
  EXPECT_TRUE(woken.empty()) << "none after none does nothing";
  live_text_line(LiveTextLine{"hello", 1, 2});
  EXPECT_EQ(published_live_text(), (LiveTextLine{"hello", 1, 2}));
  set_live_text_suppressed(true);
  live_text_line(LiveTextLine{"world", 3, 4});
  EXPECT_FALSE(published_live_text()) << "suppressed: nothing is published";
  live_text_line(LiveTextLine{"again", 0, 0});
  ASSERT_EQ(woken.size(), 2U) << "the line, then its clearing; none after none again wakes nothing";
  EXPECT_EQ(woken[0], (LiveTextLine{"hello", 1, 2}));
  EXPECT_FALSE(woken[1]);
  set_live_text_wake(nullptr);
  set_live_text_suppressed(false);
}

}  // namespace
}  // namespace tavrin::kivra_hud::placement
