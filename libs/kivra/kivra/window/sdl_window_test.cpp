#include "kivra/window/sdl_window.hpp"

#include <gtest/gtest.h>

#include "kivra/platform/activation.hpp"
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

}  // namespace
}  // namespace kivra::window
