#include "kivra/runtime/window/titlebar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

TEST(Titlebar, TwoNearPressesMakeADoubleAndAThirdStartsANewPair) {
  titlebar::Titlebar bar;
  bar.bar_height = 28.0F;
  bar.press_empty(1.0, 100.0F, 10.0F, 0.5);
  EXPECT_EQ(bar.pending, 1U);
  EXPECT_FALSE(bar.double_press);
  bar.press_empty(1.2, 103.0F, 13.0F, 0.5);
  EXPECT_EQ(bar.pending, 0U);
  EXPECT_TRUE(bar.double_press);
  bar.press_empty(1.25, 103.0F, 13.0F, 0.5);
  EXPECT_EQ(bar.pending, 1U) << "a third press starts a new pair";
  EXPECT_TRUE(bar.double_press) << "a single press on the empty bar leaves the flag";

  bar.press_empty(1.3, 103.0F, 30.0F, 0.5);
  EXPECT_EQ(bar.time, 1.25) << "a press below the bar is ignored, pending or not";
  bar.press_empty(1.3, 103.0F, std::numeric_limits<float>::quiet_NaN(), 0.5);
  EXPECT_EQ(bar.time, 1.25) << "so is one at no height";
}

TEST(Titlebar, PressesThatAreTooLateOrTooFarStartOverAndARegionClearsTheDoubleOnASinglePress) {
  struct Case {
    const char* name;
    double second_at;
    float dx;
    float dy;
    bool double_press;
  };
  const Case cases[] = {
      {"inside the interval and the reach", 1.5, 4.0F, -4.0F, true},
      {"just late", 1.5001, 0.0F, 0.0F, false},
      {"too far across", 1.1, 4.01F, 0.0F, false},
      {"too far down", 1.1, 0.0F, 4.01F, false},
  };
  for (const Case& c : cases) {
    titlebar::Titlebar bar;  // a bar of height 0: only declared regions take presses
    bar.press_region(1.0, 50.0F, 50.0F, 0.5);
    bar.press_region(c.second_at, 50.0F + c.dx, 50.0F + c.dy, 0.5);
    EXPECT_EQ(bar.double_press, c.double_press) << c.name;
    EXPECT_EQ(bar.pending, c.double_press ? 0U : 1U) << c.name;
  }
  titlebar::Titlebar bar;
  bar.press_region(1.0, 50.0F, 50.0F, 0.5);
  bar.press_region(1.1, 50.0F, 50.0F, 0.5);
  ASSERT_TRUE(bar.double_press);
  bar.press_region(2.0, 50.0F, 50.0F, 0.5);
  EXPECT_FALSE(bar.double_press);
  bar.press_empty(2.1, 50.0F, 50.0F, 0.5);
  EXPECT_EQ(bar.pending, 1U) << "the window's own bar of height 0 takes no press";
}

el::El filled(Recording&, color::Color fill) { return el::group().bg(fill).size(400, 300); }

TEST(WindowLooks, TheClearColourIsTheRootsOpaqueBackgroundAndItsDarknessFollowsItsLuminance) {
  struct Case {
    const char* name;
    color::Color root;
    bool transparent;
    bool srgb;
    color::Color clear;
    RuntimeCore::Darkness darkness;
  };
  const float grey_srgb = 1.055F * std::pow(0.2F, 1.0F / 2.4F) - 0.055F;
  const Case cases[] = {
      {"a dark grey root", {0.2F, 0.2F, 0.2F, 1}, false, false, {0.2F, 0.2F, 0.2F, 1}, RuntimeCore::Darkness::dark},
      {"a half transparent root clears opaque and is of no known darkness", {0.2F, 0.2F, 0.2F, 0.5F}, false, false,
       {0.2F, 0.2F, 0.2F, 1}, RuntimeCore::Darkness::unknown},
      {"a light root", {0.9F, 0.9F, 0.9F, 1}, false, false, {0.9F, 0.9F, 0.9F, 1}, RuntimeCore::Darkness::light},
      {"a root without a background clears black", {0, 0, 0, 0}, false, false, {0, 0, 0, 1},
       RuntimeCore::Darkness::unknown},
      {"a runtime writing sRGB clears in sRGB and judges darkness on the linear colour", {0.2F, 0.2F, 0.2F, 1}, false,
       true, {grey_srgb, grey_srgb, grey_srgb, 1}, RuntimeCore::Darkness::dark},
      {"a transparent window clears to nothing", {0.9F, 0.9F, 0.9F, 1}, true, false, {0, 0, 0, 0},
       RuntimeCore::Darkness::unknown},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [fill = c.root](Recording& s) { return filled(s, fill); });
    RuntimeCore& r = h.runtime();
    r.set_transparent_background(c.transparent);
    test_access(r).window().srgb_output = c.srgb;
    h.advance(0.016);
    const color::Color clear = r.background_color();
    EXPECT_NEAR(clear.r, c.clear.r, 1e-5) << c.name;
    EXPECT_NEAR(clear.g, c.clear.g, 1e-5) << c.name;
    EXPECT_NEAR(clear.b, c.clear.b, 1e-5) << c.name;
    EXPECT_EQ(clear.a, c.clear.a) << c.name;
    EXPECT_EQ(r.background_is_dark(), c.darkness) << c.name;
  }
}

TEST(WindowLooks, AnEmptyArenaClearsOpaqueBlack) {
  Harness<Recording> h(Recording{}, [](Recording& s) { return filled(s, {1, 1, 1, 1}); });
  RuntimeCore& r = h.runtime();
  test_access(r).arena().nodes.clear();
  const color::Color clear = r.background_color();
  EXPECT_EQ((std::array{clear.r, clear.g, clear.b, clear.a}), (std::array{0.0F, 0.0F, 0.0F, 1.0F}));
  EXPECT_EQ(r.background_is_dark(), RuntimeCore::Darkness::unknown);
  r.set_transparent_background(true);
  EXPECT_EQ(r.background_color().a, 0.0F);
}

TEST(WindowLooks, ANewSizeOrScaleLaysOutAgainAndTheCurrentOneChangesNothing) {
  Harness<Recording> h(Recording{}, [](Recording& s) { return filled(s, {1, 1, 1, 1}); });
  RuntimeCore& r = h.runtime();
  h.advance(0.016);
  test_access(r).frame().needs_relayout = false;
  EXPECT_FALSE(set_viewport(r, r.window().width, r.window().height, r.window().pixel_scale));
  EXPECT_FALSE(r.frame().needs_relayout);
  EXPECT_TRUE(set_viewport(r, 1200.0F, 800.0F, r.window().pixel_scale));
  EXPECT_TRUE(r.frame().needs_relayout) << "a resized window lays out at its new width";
  h.advance(0.016);
  EXPECT_EQ(r.arena().nodes.front().box.x1, 1200.0F) << "the root spans the new width";

  // With content fit the height follows the content: a height alone changes no layout, unless
  // it moved the window more than half a point off the height the content locked.
  test_access(r).frame().needs_relayout = false;
  EXPECT_FALSE(set_viewport(r, 1200.0F, 640.0F, r.window().pixel_scale, true));
  EXPECT_FALSE(r.frame().needs_relayout);
  r.lock_height(640.0F);
  EXPECT_FALSE(resize_from_window(r, 1200.0F, 640.4F, r.window().pixel_scale, true));
  EXPECT_FALSE(r.frame().needs_relayout) << "within half a point the lock holds";
  EXPECT_FALSE(resize_from_window(r, 1200.0F, 700.0F, r.window().pixel_scale, true));
  EXPECT_TRUE(r.frame().needs_relayout) << "a user's resize releases the lock";
  EXPECT_FALSE(r.window().locked_height);
}

// A window that fits its content asks for the root's measured height, rounded up to half points at
// a scale of 2, before anything is committed as after.
TEST(WindowLooks, TheContentHeightIsTheFirstRootsMeasuredHeightOnTheDevicePixelGrid) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group().column().child(el::group().w(50).h(100.01F)); });
  RuntimeCore& r = h.runtime();
  r.set_content_fit(true);
  set_viewport(r, 400.0F, 300.0F, 2.0F, true);
  EXPECT_EQ(r.content_height(), 100.5F);
  EXPECT_TRUE(r.arena().nodes.empty());
  r.request_rebuild();
  h.advance(0.016);
  EXPECT_EQ(r.content_height(), 100.5F);
  EXPECT_EQ(r.window().locked_height, 100.5F) << "the commit locks the height the measure gave";
}

TEST(WindowLooks, TheContentHeightIsRoundedUpToWholeDevicePixels) {
  struct Case {
    float measured;
    float scale;
    float height;
  };
  for (const Case c : {Case{100.0004F, 2.0F, 100.0F}, Case{100.01F, 2.0F, 100.5F}, Case{0.2F, 1.0F, 1.0F}}) {
    EXPECT_EQ(content_height_on_grid(c.measured, c.scale), c.height) << c.measured << " at " << c.scale;
  }
}

}  // namespace
}  // namespace kivra::runtime
