// Overlay panels on a real X server (Xvfb, no window manager, no compositing manager): the cut to
// what they draw, fades and capture exclusion, prewarming, the keyboard focus, stacking by level
// with occlusion, and an adopted desktop window.

#include "kivra/platform/panel.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "kivra/platform/activation.hpp"
#include "platform/x11_cursor.hpp"
#include "platform/x11_native_window.hpp"
#include "platform/x11_panel.hpp"
#include "kivra/platform/sdl_on_xvfb_test.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef None
#undef Status
#undef Bool
#undef Always
#undef Above
#undef Below

namespace kivra::platform::x11 {
namespace {

using std::chrono::milliseconds;

class OverlayPanel : public x11test::SdlOnXvfb {
 protected:

  static std::optional<Panel> make(const char* title, PanelOptions options = {}) {
    return Panel::create(title, true, options, {}, 100, 80);
  }
  // A 100 × 80 frame covering a 60 × 20 card at (10, 30).
  static std::vector<std::uint32_t> card_frame() {
    std::vector<std::uint32_t> frame(100 * 80, 0);
    for (int y = 30; y < 50; ++y) {
      for (int x = 10; x < 70; ++x) frame[static_cast<std::size_t>(y) * 100 + x] = 0xf0202020u;
    }
    return frame;
  }
  // A shown panel's first frame, opaque over the whole window, as the overlay's surface hands it
  // over: a cut panel takes its outline from it.
  static void first_frame(Panel& panel, int width = 100, int height = 80) {
    const std::vector<std::uint32_t> opaque(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xff000000u);
    panel.shape_to(opaque.data(), width, height);
  }
  // What the server knows once the panel's requests have reached it.
  static bool mapped(const Panel& panel) {
    XSync(static_cast<Display*>(panel.display()), 0);
    return ::platform::x11::window_mapped(panel.display(), panel.window_number());
  }
  static bool excluded(const Panel& panel) {
    const auto ids = ::platform::x11::capture_excluded();
    return std::find(ids.begin(), ids.end(), panel.window_number()) != ids.end();
  }
  // Hands the window library's events to the panels until `done` holds.
  static bool pump_until(std::initializer_list<Panel*> panels, const std::function<bool()>& done) {
    return x11test::eventually(
        [&] {
          SDL_Event event;
          while (SDL_PollEvent(&event) != 0) {
            for (Panel* p : panels) p->on_event(event);
          }
          return done();
        },
        milliseconds(30000));
  }

};

// The panel's bounding rectangles as the server holds them.
std::vector<std::array<int, 4>> bounding(const Panel& panel) {
  auto* display = static_cast<Display*>(panel.display());
  XSync(display, 0);
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, panel.window_number(), ShapeBounding, &count, &ordering);
  std::vector<std::array<int, 4>> out;
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  std::sort(out.begin(), out.end());
  return out;
}

// Without a compositing manager a panel is cut to what its frame covers, or left whole when it
// takes all input (the server takes none outside the cut); a compositing manager taking its
// selection reaches the panel as an event, and so does its going.
TEST_F(OverlayPanel, WithoutACompositingManagerThePanelIsCutToItsFrameAndHearsOneComeAndGo) {
  PanelOptions options;
  options.input = OverlayInput::None;
  auto made_panel = make("cut", options);
  ASSERT_TRUE(made_panel) << SDL_GetError();
  Panel& panel = *made_panel;
  ASSERT_FALSE(panel.compositing());
  ASSERT_TRUE(panel.shaped());
  EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{0, 0, 100, 80}})) << "whole before its first frame";
  // A 100 × 80 frame covering a 60 × 20 card at (10, 30), and a fainter shadow below it.
  std::vector<std::uint32_t> frame = card_frame();
  for (int x = 10; x < 70; ++x) frame[static_cast<std::size_t>(50) * 100 + x] = 0x40000000u;
  panel.shape_to(frame.data(), 100, 80);
  EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{10, 30, 60, 20}}));
  // Regions take input where they are drawn; all input keeps the whole window.
  panel.set_input(OverlayInput::Regions);
  panel.set_regions({Rect{80, 0, 100, 10}});
  panel.shape_to(frame.data(), 100, 80);
  EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{10, 30, 60, 20}}));
  panel.set_input(OverlayInput::All);
  panel.shape_to(frame.data(), 100, 80);
  EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{0, 0, 100, 80}}));

  // Another client takes the screen's compositing selection, as a compositing manager starting
  // does, and then lets it go.
  Display* manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  const Atom selection = XInternAtom(manager, "_NET_WM_CM_S0", 0);
  const ::Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(manager, selection, owner, CurrentTime);
  XSync(manager, 0);
  EXPECT_TRUE(pump_until({&panel}, [&] { return panel.compositing(); }));
  XDestroyWindow(manager, owner);
  XSync(manager, 0);
  EXPECT_TRUE(pump_until({&panel}, [&] { return !panel.compositing(); }));
  XCloseDisplay(manager);
}

// A cut panel maps cut to nothing and takes its outline from its first frame after mapping: mapped
// whole, it would show its background over its rectangle and take the clicks there until that
// frame came. Shown again, it does not come back in its old outline either.
TEST_F(OverlayPanel, ACutPanelMapsCutToNothingUntilItsFirstFrame) {
  PanelOptions options;
  options.input = OverlayInput::Regions;
  auto made_panel = make("cut-show", options);
  ASSERT_TRUE(made_panel) << SDL_GetError();
  Panel& panel = *made_panel;
  ASSERT_TRUE(panel.shaped());
  const std::vector<std::uint32_t> frame = card_frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int shown = 0; shown < 2; ++shown) {
    panel.show(milliseconds(0), t0);
    ASSERT_TRUE(mapped(panel));
    EXPECT_TRUE(bounding(panel).empty()) << "show " << shown << " maps before a frame gave its outline";
    panel.shape_to(frame.data(), 100, 80);
    EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{10, 30, 60, 20}})) << "show " << shown;
    panel.hide(milliseconds(0), t0);
    ASSERT_FALSE(mapped(panel));
  }
  // Showing a panel that is already mapped keeps its outline.
  panel.show(milliseconds(0), t0);
  panel.shape_to(frame.data(), 100, 80);
  panel.show(milliseconds(0), t0);
  EXPECT_EQ(bounding(panel), (std::vector<std::array<int, 4>>{{10, 30, 60, 20}}));
}

TEST_F(OverlayPanel, FadingShowsAndAHideEndUnmappedAndOutOfOurCaptures) {
  PanelOptions options;
  options.capture_excluded = true;
  auto made_panel = make("fading", options);
  ASSERT_TRUE(made_panel) << SDL_GetError();
  Panel& panel = *made_panel;
  XWindowAttributes attributes{};
  XGetWindowAttributes(static_cast<Display*>(panel.display()), panel.window_number(), &attributes);
  EXPECT_TRUE(attributes.override_redirect) << "no window manager places or focuses a panel";
  EXPECT_FALSE(mapped(panel)) << "made hidden";
  panel.place({0, 0, 0, 0, 2, true}, {});
  EXPECT_EQ(panel.rect({0, 0, 0, 0, 2, true}, {}), (Frame{639, 479, 1, 1})) << "a 0 × 0 layout is 1 × 1, bottom right";

  const auto t0 = std::chrono::steady_clock::now();
  panel.show(milliseconds(100), t0);
  EXPECT_TRUE(mapped(panel));
  EXPECT_TRUE(excluded(panel)) << "shown and excluded";
  EXPECT_EQ(::platform::x11::window_opacity(panel.display(), panel.window_number()), 0.0) << "a fade starts clear";
  panel.on_timer(t0 + milliseconds(50));
  EXPECT_NEAR(::platform::x11::window_opacity(panel.display(), panel.window_number()), 0.5, 0.01);
  ASSERT_TRUE(panel.next_deadline());
  panel.show(milliseconds(100), t0 + milliseconds(50));
  panel.hide(milliseconds(100), t0 + milliseconds(60));
  panel.on_timer(t0 + milliseconds(150));
  EXPECT_TRUE(mapped(panel)) << "the first show's fade would have ended; the hide's runs on";
  EXPECT_TRUE(excluded(panel)) << "still shown while it fades out";
  panel.on_timer(t0 + milliseconds(160));
  EXPECT_FALSE(mapped(panel)) << "the hide's fade completed";
  EXPECT_FALSE(excluded(panel));
  EXPECT_FALSE(panel.next_deadline());
  EXPECT_FALSE(panel.presence().shown);
  EXPECT_EQ(panel.presence().serial, 3u);

  panel.show(milliseconds(0), t0);
  EXPECT_TRUE(mapped(panel));
  EXPECT_EQ(::platform::x11::window_opacity(panel.display(), panel.window_number()), 1.0);
  EXPECT_EQ(panel.set_capture_exclusion(false), 0);
  EXPECT_FALSE(excluded(panel));
  EXPECT_EQ(panel.set_capture_exclusion(true), 2);
  EXPECT_TRUE(excluded(panel));
  panel.hide(milliseconds(0), t0);
  EXPECT_FALSE(mapped(panel)) << "a hide without a fade unmaps at once";
  EXPECT_FALSE(excluded(panel));
}

TEST_F(OverlayPanel, APrewarmWithoutACompositingManagerRendersUnmapped) {
  ASSERT_FALSE(::platform::x11::compositing_manager_running());
  PanelOptions options;
  options.prewarm = true;
  auto made_panel = make("prewarmed", options);
  ASSERT_TRUE(made_panel) << SDL_GetError();
  Panel& panel = *made_panel;
  {
    const Prewarm warm = panel.prewarm();
    EXPECT_FALSE(mapped(panel)) << "an override-redirect window cannot map invisibly";
    EXPECT_FALSE(panel.occluded()) << "a prewarming panel answers visible";
  }
  EXPECT_FALSE(mapped(panel));
  {
    const Prewarm warm = panel.prewarm();
    panel.show(milliseconds(0), std::chrono::steady_clock::now());
  }
  EXPECT_TRUE(mapped(panel)) << "shown while prewarming: the guard leaves it";
}

TEST_F(OverlayPanel, OnlyAKeyTakingPanelTakesTheFocusAndOnlyWhenAsked) {
  PanelOptions keys;
  keys.takes_keys = true;
  auto made_taking = make("taking", keys);
  ASSERT_TRUE(made_taking) << SDL_GetError();
  Panel& taking = *made_taking;
  auto made_plain = make("plain");
  ASSERT_TRUE(made_plain) << SDL_GetError();
  Panel& plain = *made_plain;
  const auto now = std::chrono::steady_clock::now();
  taking.show(milliseconds(0), now);
  plain.show(milliseconds(0), now);
  auto* display = static_cast<Display*>(taking.display());
  const auto focused = [&] {
    XSync(display, 0);
    ::Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    return window;
  };
  EXPECT_NE(focused(), taking.window_number()) << "showing takes no focus";
  plain.request_keys();
  EXPECT_NE(focused(), plain.window_number()) << "a panel that takes no keys is never focused";
  EXPECT_FALSE(taking.is_key());
  taking.request_keys();
  EXPECT_EQ(focused(), taking.window_number());
  EXPECT_TRUE(pump_until({&taking, &plain}, [&] { return taking.is_key(); }));
  EXPECT_FALSE(plain.is_key());
}

TEST_F(OverlayPanel, OverlaysStackByLevelAndACoveredOneIsOccluded) {
  PanelOptions raised;
  raised.level_offset = 5;
  auto made_high = make("high", raised);
  ASSERT_TRUE(made_high) << SDL_GetError();
  Panel& high = *made_high;
  auto made_low = make("low");
  ASSERT_TRUE(made_low) << SDL_GetError();
  Panel& low = *made_low;
  EXPECT_EQ(high.level(), 30);
  EXPECT_EQ(low.level(), 25);
  auto* display = static_cast<Display*>(high.display());
  const auto above = [&](const Panel& a, const Panel& b) {
    XSync(display, 0);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    const std::vector<::Window> order(children, children + count);  // bottom to top
    XFree(children);
    const auto at = [&](unsigned long w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    return at(a.window_number()) > at(b.window_number());
  };
  const auto now = std::chrono::steady_clock::now();
  high.show(milliseconds(0), now);
  low.show(milliseconds(0), now);
  first_frame(high);
  first_frame(low);
  EXPECT_TRUE(above(high, low)) << "shown later, yet restacked below the higher level";
  EXPECT_TRUE(pump_until({&high, &low}, [&] { return low.occluded(); }));
  EXPECT_FALSE(high.occluded());
  low.set_level(40);
  EXPECT_TRUE(above(low, high)) << "a level change restacks";
  EXPECT_TRUE(pump_until({&high, &low}, [&] { return high.occluded() && !low.occluded(); }));

  // Within a level the one shown last is in front, whatever order the panels were made in.
  auto made_later = make("later");
  ASSERT_TRUE(made_later) << SDL_GetError();
  Panel& later = *made_later;
  later.set_level(40);
  later.show(milliseconds(0), now);
  EXPECT_TRUE(above(later, low)) << "made and shown last";
  low.hide(milliseconds(0), now);
  low.show(milliseconds(0), now);
  EXPECT_TRUE(above(low, later)) << "shown again over the one of its level";
  later.show(milliseconds(0), now);
  EXPECT_TRUE(above(low, later)) << "a show of a panel already shown leaves the order";
}

TEST_F(OverlayPanel, ClicksInARegionAreQueuedAndTheRawMonitorFollowsThePointer) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  PanelOptions options;
  options.input = OverlayInput::Regions;
  int wakes = 0;
  auto made = Panel::create("clicks", true, options, [&] { ++wakes; }, 200, 100);
  ASSERT_TRUE(made) << SDL_GetError();
  Panel& panel = *made;
  EXPECT_EQ(panel.global_pointer(), 4) << "hidden: no monitor runs yet";
  const auto now = std::chrono::steady_clock::now();
  panel.show(milliseconds(0), now);
  first_frame(panel, 200, 100);
  panel.set_regions({{20, 4, 120, 34}});
  EXPECT_EQ(panel.global_pointer(), 1) << "shown: XInput 2 follows the pointer";
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "30", "10", "click", "1"}), 0);
  EXPECT_TRUE(pump_until({&panel}, [&] {
    panel.observe_pointer(std::chrono::steady_clock::now(), true);
    return panel.take_click(true).has_value();
  })) << "the press inside the region reached the panel";
  EXPECT_TRUE(pump_until({&panel}, [&] { return panel.take_click(false).has_value(); }));
  panel.pointer_released();
  EXPECT_FALSE(panel.pointer().captured());
  panel.observe_pointer(std::chrono::steady_clock::now(), false);  // what the first click left
  const int before = wakes;
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "150", "60", "click", "1"}), 0);
  EXPECT_TRUE(pump_until({&panel}, [&] {
    panel.observe_pointer(std::chrono::steady_clock::now(), false);
    return wakes > before;
  })) << "the raw buttons of a click elsewhere woke the owner";
  EXPECT_EQ(panel.take_click(true), std::nullopt) << "outside the regions the click fell through";
}

TEST_F(OverlayPanel, ACursorShowsOverThePanelAtOnceAndNoneGivesTheArrowBack) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "no xdotool";
  auto made = make("cursor");
  ASSERT_TRUE(made) << SDL_GetError();
  made->show(milliseconds(0), std::chrono::steady_clock::now());
  first_frame(*made);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "30", "10"}), 0);
  const auto named = [](const char* name) {
    return x11test::eventually(
        [&] {
          const auto shown = ::platform::x11::cursor::shown();
          return shown && shown->name == name;
        },
        milliseconds(30000));
  };
  made->set_cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer});
  EXPECT_TRUE(named("hand2"));
  EXPECT_EQ(made->global_pointer(), 1) << "a cursor runs the monitor";
  made->set_cursor(std::nullopt);
  EXPECT_TRUE(named("left_ptr"));
}

TEST_F(OverlayPanel, AnAdoptedWindowFloatsAsAUtilityWindowKeepingItsTitle) {
  SDL_Window* window = SDL_CreateWindow("adopted", 10, 10, 120, 90, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    auto panel = Panel::adopt_window(window, WindowOptions{});
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->level(), 3);
    panel->show(milliseconds(0), std::chrono::steady_clock::now());
    std::string out;
    x11test::run({"xprop", "-id", std::to_string(panel->window_number()), "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                  "WM_NAME"},
                 &out);
    EXPECT_TRUE(x11test::contains(out, "_NET_WM_WINDOW_TYPE_UTILITY")) << out;
    EXPECT_TRUE(x11test::contains(out, "_NET_WM_STATE_ABOVE")) << out;
    EXPECT_TRUE(x11test::contains(out, "\"adopted\"")) << out;
  }
  SDL_DestroyWindow(window);
}

TEST_F(OverlayPanel, AWindowFrameIsSetOnlyWhenItDiffersAndReadsBack) {
  SDL_Window* window = SDL_CreateWindow("framed", 0, 0, 100, 80, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const auto ids = x11_ids(window);
  ASSERT_TRUE(ids);
  set_window_frame(window, Frame{30, 40, 160, 120});
  auto* display = static_cast<Display*>(ids->display);
  XSync(display, 0);
  EXPECT_TRUE(pump_until({}, [&] {
    const auto geometry = window_geometry(window);
    return geometry && geometry->outer == Frame{30, 40, 160, 120};
  })) << "no window manager: no frame around the contents";
  const auto geometry = window_geometry(window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->visible, (Frame{0, 0, 640, 480}));
  EXPECT_EQ(outer_size(window, 160, 120), (std::pair{160.0, 120.0}));
  // Our own connection hears the window's configure notifications.
  Display* watcher = XOpenDisplay(server_.display().c_str());
  ASSERT_NE(watcher, nullptr);
  XSelectInput(watcher, ids->window, StructureNotifyMask);
  XSync(watcher, 0);
  set_window_frame(window, Frame{30, 40, 160, 120});
  XSync(display, 0);
  XSync(watcher, 0);
  XEvent event;
  EXPECT_FALSE(XCheckTypedWindowEvent(watcher, ids->window, ConfigureNotify, &event)) << "the same frame sends nothing";
  set_window_frame(window, Frame{31, 40, 160, 120});
  XSync(display, 0);
  EXPECT_TRUE(x11test::eventually([&] {
    XSync(watcher, 0);
    return XCheckTypedWindowEvent(watcher, ids->window, ConfigureNotify, &event) != 0;
  }));
  XCloseDisplay(watcher);
  SDL_DestroyWindow(window);
}

TEST_F(OverlayPanel, TheDockIconIsTheTaskbarEntryOfTheWindowsGivenAndLaterOnes) {
  SDL_Window* window = SDL_CreateWindow("docked", 0, 0, 100, 80, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const auto state = [&] {
    XSync(static_cast<Display*>(x11_ids(window)->display), 0);
    std::string out;
    x11test::run({"xprop", "-name", "docked", "_NET_WM_STATE"}, &out);
    return out;
  };
  set_dock_icon(false, {window});
  EXPECT_TRUE(x11test::contains(state(), "_NET_WM_STATE_SKIP_TASKBAR")) << state();
  EXPECT_EQ(activation_policy(), ActivationPolicy::accessory) << "windows made later have no entry either";
  set_dock_icon(true, {window});
  EXPECT_FALSE(x11test::contains(state(), "_NET_WM_STATE_SKIP_TASKBAR")) << state();
  EXPECT_EQ(activation_policy(), ActivationPolicy::regular);
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace kivra::platform::x11

#include "kivra/testing/no_xlib_macros.hpp"
