#include "kivra/window/sdl_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/platform/activation.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "platform/x11_native_window.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/sdl_events.hpp"
#include "support/xvfb.hpp"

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

}  // namespace
}  // namespace kivra::window
