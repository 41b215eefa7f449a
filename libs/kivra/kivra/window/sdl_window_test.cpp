#include "kivra/window/sdl_window.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kivra/platform/activation.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "platform/x11_native_window.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/sdl_events.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#undef None
#undef Status

namespace kivra::window {
namespace {

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    auto video = start_video();
    ASSERT_TRUE(video) << video.error().message;
    started_ = true;
  }
  void TearDown() override {
    if (started_) end_video();
  }
  // The window's _NET_WM_STATE property as xprop prints it.
  static std::string wm_state(const std::string& title) {
    std::string out;
    x11test::run({"xprop", "-name", title, "_NET_WM_STATE"}, &out);
    return out;
  }

  x11test::Xvfb server_;  // 640 by 480
  bool started_ = false;
};

TEST_F(SdlWindow, AWindowWithoutAPositionIsCentredWithItsMinimumInPixels) {
  windows::WindowOptions options;
  options.min_size = windows::PointSize{60, 40};
  auto attributes = options.attributes("centred", std::nullopt, true, 100, 50);
  auto window = SystemWindow::create(attributes, 2.0);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->inner_size(), (std::pair<std::int32_t, std::int32_t>{200, 100}));
  EXPECT_EQ(window->position(), (std::pair<std::int32_t, std::int32_t>{220, 190}));
  EXPECT_EQ(window->minimum_size(), (std::pair<std::int32_t, std::int32_t>{120, 80}));
  EXPECT_EQ(window->screen_origin(2.0), (std::optional<std::pair<float, float>>{{110.0f, 95.0f}}));
  EXPECT_TRUE(window->shown());
}

// A screen of 1024 by 700 whose work area (set on the root as a window manager sets it) leaves
// out a 20-pixel panel at the top.
class SdlWindowOnAPanelledScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    set_work_area("0, 20, 1024, 680");
    auto video = start_video();
    ASSERT_TRUE(video) << video.error().message;
    started_ = true;
  }
  void TearDown() override {
    if (started_) end_video();
  }
  static void set_work_area(const std::string& area) {
    ASSERT_EQ(x11test::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", area}), 0);
  }
  static std::pair<std::int32_t, std::int32_t> maximum_size(const SystemWindow& window) {
    int w = 0;
    int h = 0;
    SDL_GetWindowMaximumSize(SDL_GetWindowFromID(window.id()), &w, &h);
    return {w, h};
  }
  x11test::Xvfb server_{{"-screen", "0", "1024x700x24"}};
  bool started_ = false;
};

TEST_F(SdlWindowOnAPanelledScreen, ATallerWindowOpensInTheWorkAreaAndOneThatFitsKeepsItsSize) {
  using Size = std::pair<std::int32_t, std::int32_t>;
  windows::WindowOptions options;
  options.min_size = windows::PointSize{860, 560};
  auto tall = SystemWindow::create(options.attributes("tall", std::nullopt, true, 980, 760), 1.0);
  ASSERT_TRUE(tall) << tall.error().message();
  EXPECT_EQ(tall->inner_size(), (Size{980, 680}));
  EXPECT_EQ(tall->position(), (Size{22, 20})) << "under the panel";
  EXPECT_EQ(tall->minimum_size(), (Size{860, 560}));

  auto small = SystemWindow::create(options.attributes("small", std::nullopt, true, 900, 600), 1.0);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->inner_size(), (Size{900, 600}));
  EXPECT_EQ(small->position(), (Size{62, 50})) << "centred on the screen, as it lies inside the work area";
}

// A window of one size (onboarding's) takes the fitted size as its one size.
TEST_F(SdlWindowOnAPanelledScreen, AWindowOfOneSizeKeepsTheSizeItWasFittedTo) {
  using Size = std::pair<std::int32_t, std::int32_t>;
  windows::WindowOptions options;
  options.min_size = windows::PointSize{980, 760};
  options.max_size = windows::PointSize{980, 760};
  options.fit_min_size = windows::PointSize{860, 560};
  auto fixed = SystemWindow::create(options.attributes("fixed", std::nullopt, true, 980, 760), 1.0);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fixed->inner_size(), (Size{980, 680}));
  EXPECT_EQ(fixed->minimum_size(), (Size{980, 680}));
  EXPECT_EQ(maximum_size(*fixed), (Size{980, 680}));
}

// Where the work area cannot hold the window's fitting minimum the window keeps its size, as on
// the 640 by 480 server of the other window tests.
TEST_F(SdlWindowOnAPanelledScreen, AWorkAreaUnderTheFittingMinimumLeavesTheSize) {
  set_work_area("0, 200, 1024, 500");
  windows::WindowOptions options;
  options.min_size = windows::PointSize{860, 560};
  auto window = SystemWindow::create(options.attributes("kept", std::nullopt, true, 980, 760), 1.0);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->inner_size(), (std::pair<std::int32_t, std::int32_t>{980, 760}));
}

TEST_F(SdlWindow, AccessoryWindowsHaveNoTaskbarEntry) {
  windows::WindowOptions options;
  {
    auto regular = SystemWindow::create(options.attributes("regular", std::nullopt, true, 100, 100), 1.0);
    ASSERT_TRUE(regular);
    EXPECT_EQ(wm_state("regular").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << wm_state("regular");
  }
  platform::set_activation_policy(platform::ActivationPolicy::accessory);
  auto accessory = SystemWindow::create(options.attributes("accessory", std::nullopt, true, 100, 100), 1.0);
  platform::set_activation_policy(platform::ActivationPolicy::regular);
  ASSERT_TRUE(accessory);
  EXPECT_NE(wm_state("accessory").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << wm_state("accessory");
}

TEST_F(SdlWindow, ConfiguringAWindowSetsItsStateHintsAndItsCaptureExclusion) {
  windows::WindowOptions options;
  auto window = SystemWindow::create(options.attributes("configured", std::nullopt, true, 100, 100), 1.0);
  ASSERT_TRUE(window);
  const auto id = static_cast<unsigned long>(window->native_window_number());
  platform::x11::configure_window(window->native_display(), id, {3, true, true}, true);
  const std::string state = wm_state("configured");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_STICKY"), std::string::npos) << state;
  const auto excluded = ::platform::x11::capture_excluded();
  EXPECT_NE(std::find(excluded.begin(), excluded.end(), id), excluded.end());
  platform::x11::configure_window(window->native_display(), id, {0, false, false}, true);
  EXPECT_EQ(wm_state("configured").find("_NET_WM_STATE_ABOVE"), std::string::npos) << "level 0 is not above";
  const auto after = ::platform::x11::capture_excluded();
  EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());
  EXPECT_TRUE(platform::x11::pin_contents_top_left(window->native_display(), id));
  std::string gravity;
  x11test::run({"xwininfo", "-name", "configured", "-all"}, &gravity);
  EXPECT_NE(gravity.find("Bit Gravity State: NorthWestGravity"), std::string::npos) << gravity;
}

TEST(TitlebarAction, TheDesktopsSettingChoosesAndZoomIsTheDefault) {
  EXPECT_EQ(titlebar_action("minimize"), TitlebarAction::minimize);
  EXPECT_EQ(titlebar_action("none"), TitlebarAction::none);
  EXPECT_EQ(titlebar_action("toggle-maximize"), TitlebarAction::zoom);
  EXPECT_EQ(titlebar_action("toggle-shade"), TitlebarAction::zoom);
  EXPECT_EQ(titlebar_action(std::nullopt), TitlebarAction::zoom);
}

TEST_F(SdlWindow, ABorderlessWindowTakesOneDragTestAndHasNoTitleBarBand) {
  windows::WindowOptions options;
  options.borderless = true;
  auto window = SystemWindow::create(options.attributes("chrome", std::nullopt, true, 200, 100), 1.0);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(mac::native_titlebar_band(*window), 0.0F);
  EXPECT_EQ(place_chrome(*window, std::nullopt), 0.0F);
  EXPECT_TRUE(mac::own_window_dragging(*window, [](int, int y) { return y < 30; }));
  EXPECT_FALSE(mac::own_window_dragging(*window, [](int, int y) { return y < 30; }))
      << "the second call installs no second test";

  mac::FullScreenWatch watch(*window);
  watch.on_window_event();
  EXPECT_EQ(*watch.flag(), 0) << "nothing changed";
}

// Reads the window library's events until `done`, as the loop's turns do (SDL learns the window
// manager's answers from them).
template <class F>
bool pumped_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(SdlWindow, APressInsideTheDragRegionAsksTheWindowManagerToMoveTheWindowAndOneOutsideDoesNot) {
  ASSERT_TRUE(x11test::have("xdotool")) << "scripts/setup installs xdotool";
  windows::WindowOptions options;
  options.borderless = true;
  auto window = SystemWindow::create(options.attributes("dragged", std::nullopt, true, 200, 100), 1.0);
  ASSERT_TRUE(window) << window.error().message();
  ASSERT_TRUE(mac::own_window_dragging(*window, [](int, int y) { return y < 30; }));
  // The move request goes to the root window, where a client watching its children hears it.
  Display* watcher = XOpenDisplay(server_.display().c_str());
  ASSERT_NE(watcher, nullptr);
  const ::Window root = DefaultRootWindow(watcher);
  XSelectInput(watcher, root, SubstructureNotifyMask);
  const Atom moveresize = XInternAtom(watcher, "_NET_WM_MOVERESIZE", False);
  XSync(watcher, False);
  const auto requests = [&] {
    int seen = 0;
    while (XPending(watcher) > 0) {
      XEvent event;
      XNextEvent(watcher, &event);
      if (event.type == ClientMessage && event.xclient.message_type == moveresize) ++seen;
    }
    return seen;
  };
  const std::string id = std::to_string(window->native_window_number());
  int moves = 0;
  const auto click_at = [&](int x, int y) {
    x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    x11test::run({"xdotool", "click", "1"});
    (void)pumped_until([&] {
      moves += requests();
      return moves > 0;
    });
  };
  ASSERT_TRUE(pumped_until([&] { return window->shown(); }));
  click_at(50, 10);
  EXPECT_EQ(moves, 1) << "one request for the press inside the region";
  moves = 0;
  x11test::run({"xdotool", "mousemove", "--window", id, "50", "70"});
  x11test::run({"xdotool", "click", "1"});
  pump_for(std::chrono::milliseconds(500));
  moves += requests();
  EXPECT_EQ(moves, 0) << "a press outside the region is the app's";
  XCloseDisplay(watcher);
}

TEST_F(SdlWindow, UnderAWindowManagerTheTitleBarDoubleClickFollowsTheDesktopsSetting) {
  if (!x11test::have("openbox")) GTEST_SKIP() << "openbox is not installed";
  windows::WindowOptions options;
  auto window = SystemWindow::create(options.attributes("managed", std::nullopt, true, 200, 100), 1.0);
  ASSERT_TRUE(window) << window.error().message();
  // Mapped before the window manager starts, which takes it over as it starts.
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  support::Child openbox(wm);
  const auto managed = [&] {
    std::string list;
    x11test::run({"xprop", "-root", "_NET_CLIENT_LIST"}, &list);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(window->native_window_number()));
    return list.find(hex) != std::string::npos;
  };
  ASSERT_TRUE(pumped_until(managed)) << "openbox manages the window";

  // The desktop's setting as the double click is handed it.
  std::optional<std::string> setting = "none";
  const auto double_click = [&] {
    titlebar_double_click(*window, setting ? std::optional<std::string_view>(*setting) : std::nullopt);
  };
  double_click();
  pump_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(window->maximized());
  EXPECT_FALSE(window->minimized());

  setting.reset();
  double_click();
  EXPECT_TRUE(pumped_until([&] { return window->maximized(); })) << "absent, the double click zooms";
  double_click();
  EXPECT_TRUE(pumped_until([&] { return !window->maximized(); })) << "and a second one restores";

  setting = "minimize";
  double_click();
  EXPECT_TRUE(pumped_until([&] { return window->minimized(); })) << wm_state("managed");
  // What the pump does for a focus request on a minimised window: back, then raised.
  window->restore();
  window->raise();
  EXPECT_TRUE(pumped_until([&] { return !window->minimized(); })) << wm_state("managed");
}

}  // namespace
}  // namespace kivra::window

#include "kivra/testing/no_xlib_macros.hpp"
