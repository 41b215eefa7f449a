// An overlay panel's click-through: the input region its pointer state asks for, captured presses
// and their staleness, the click queue and the input trace; then the region on a real window
// under Xvfb, with the window below taking the clicks outside it.

#include "kivra/platform/panel_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11_native_window.hpp"
#include "support/xvfb.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include "kivra/testing/no_xlib_macros.hpp"

namespace kivra::platform::x11 {
namespace {

using std::chrono::milliseconds;
using Region = std::optional<std::vector<Rect>>;

const std::chrono::steady_clock::time_point t0{std::chrono::seconds(50)};

// The trace switch is read once per process: set before any test runs.
const bool trace_switched_on = ::setenv("KIVRA_OVERLAY_TRACE_INPUT", "", 1) == 0;

PointerReading at(float x, float y, bool down = false, milliseconds after = milliseconds(0)) {
  return PointerReading{x, y, down, 0, 0, 200, 100, t0 + after};
}

TEST(PanelInput, TheInputRegionFollowsTheModeAndAPressIsCapturedUntilReleased) {
  std::vector<Region> applied;
  PointerState state([&](const Region& r) { applied.push_back(r); });
  const std::vector<Rect> one{{20, 4, 120, 34}};
  state.set_input(OverlayInput::Regions, at(0, 0), true, {});
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied.back(), Region(std::vector<Rect>{})) << "no regions: every click falls through";
  EXPECT_TRUE(state.set_regions(one, at(0, 0), true));
  EXPECT_EQ(applied.back(), Region(one));
  EXPECT_FALSE(state.set_regions(one, at(0, 0), true)) << "the same list does nothing";
  EXPECT_EQ(applied.size(), 2u) << "and does not sync";

  EXPECT_FALSE(state.local_click(120, 10, true)) << "x1 is outside";
  EXPECT_FALSE(state.local_click(30, 34, true)) << "y1 is outside";
  EXPECT_TRUE(state.local_click(30, 10, true));
  state.sync(at(30, 10, true), nullptr);
  EXPECT_EQ(applied.back(), std::nullopt) << "a captured press takes the whole window";
  EXPECT_EQ(state.take_click(false), std::nullopt) << "the oldest is a press";
  EXPECT_EQ(state.take_click(true), (std::pair{30.0F, 10.0F}));
  EXPECT_TRUE(state.local_click(150, 90, false)) << "while captured every click is taken";
  state.pointer_released(at(150, 90), true, {});
  EXPECT_FALSE(state.captured()) << "no press is queued any more";
  EXPECT_EQ(applied.back(), Region(one));

  state.set_input(OverlayInput::All, at(0, 0), true, {});
  EXPECT_EQ(applied.back(), std::nullopt);
  state.set_input(OverlayInput::None, at(0, 0), true, {});
  EXPECT_EQ(applied.back(), Region(std::vector<Rect>{}));
}

TEST(PanelInput, ACaptureGoesStaleWithTheButtonUp) {
  struct Case {
    const char* name;
    bool release_queued;
    milliseconds kept;    // still captured this long after the button went up
    milliseconds dropped; // no longer
  };
  const Case cases[] = {
      {"nothing queued: 100 ms", false, milliseconds(99), milliseconds(100)},
      {"a release waits: 2 s", true, milliseconds(1999), milliseconds(2000)},
  };
  for (const auto& c : cases) {
    PointerState state([](const Region&) {});
    state.set_input(OverlayInput::Regions, at(0, 0), true, {});
    (void)state.set_regions({{20, 4, 120, 34}}, at(0, 0), true);
    ASSERT_TRUE(state.local_click(30, 10, true));
    (void)state.take_click(true);
    if (c.release_queued) ASSERT_TRUE(state.local_click(31, 11, false));
    state.sync(at(40, 12, false), nullptr);  // the button is up from here
    state.sync(at(41, 12, false, c.kept), nullptr);
    EXPECT_TRUE(state.captured()) << c.name;
    state.sync(at(42, 12, false, c.dropped), nullptr);
    EXPECT_FALSE(state.captured()) << c.name;
    EXPECT_EQ(state.released_at(), (std::pair{40.0F, 12.0F})) << c.name;
    EXPECT_EQ(state.take_click(false), std::nullopt) << c.name << ": the queue is emptied";
    EXPECT_EQ(state.take_released_at(), (std::pair{40.0F, 12.0F})) << c.name << ": the owner ends its press there";
    EXPECT_EQ(state.take_released_at(), std::nullopt) << c.name << ": once";
  }
}

TEST(PanelInput, ANewRegionListWritesOneTraceLine) {
  ASSERT_TRUE(trace_switched_on);
  ASSERT_TRUE(input_trace_on());
  PointerState state([](const Region&) {});
  state.set_input(OverlayInput::Regions, at(0, 0), false, {});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(state.set_regions({{20, 4, 120, 34}}, at(0, 0), false));
  const std::string once = testing::internal::GetCapturedStderr();
  EXPECT_EQ(once.rfind("overlay-input source=regions", 0), 0u) << once;
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1) << once;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(state.set_regions({{20, 4, 120, 34}}, at(0, 0), false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PanelInput, OnXvfbClicksOutsideTheRegionsReachTheWindowBelow) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const ::Window root = DefaultRootWindow(display);
  const ::Window below = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
  const ::Window panel = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
  XSetWindowAttributes redirect{};
  redirect.override_redirect = 1;
  XChangeWindowAttributes(display, below, CWOverrideRedirect, &redirect);
  XChangeWindowAttributes(display, panel, CWOverrideRedirect, &redirect);
  XMapWindow(display, below);
  XMapRaised(display, panel);
  XSync(display, 0);
  PointerState state([&](const Region& r) {
    std::optional<std::vector<::platform::x11::InputRect>> rects;
    if (r) {
      rects.emplace();
      for (const Rect& one : *r) {
        rects->push_back({int(one.x0), int(one.y0), int(one.x1 - one.x0), int(one.y1 - one.y0)});
      }
    }
    EXPECT_EQ(::platform::x11::set_input_region(display, panel, rects), std::nullopt);
  });
  const auto under = [&](int x, int y) {
    XWarpPointer(display, 0, root, 0, 0, 0, 0, x, y);
    XSync(display, 0);
    ::Window root_back = 0;
    ::Window child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &root_back, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
  };
  state.set_input(OverlayInput::Regions, at(0, 0), true, {});
  EXPECT_EQ(under(30, 10), below) << "an empty region list lets every click through";
  ASSERT_TRUE(state.set_regions({{20, 4, 120, 34}}, at(0, 0), true));
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, panel, ShapeInput, &count, &ordering);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rects[0].x, 20);
  EXPECT_EQ(rects[0].y, 4);
  EXPECT_EQ(rects[0].width, 100);
  EXPECT_EQ(rects[0].height, 30);
  XFree(rects);
  EXPECT_EQ(under(10, 10), below);
  EXPECT_EQ(under(30, 10), panel);
  EXPECT_EQ(under(120, 10), below) << "x = 120 lies outside";
  ASSERT_TRUE(state.local_click(30, 10, true));
  state.sync(at(30, 10, true), nullptr);
  EXPECT_EQ(under(150, 60), panel) << "a captured press takes the whole window";
  XCloseDisplay(display);
}

}  // namespace
}  // namespace kivra::platform::x11
