#include "platform/mouse_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/desktop_proxy_settings.hpp"

namespace platform::mouse_settings {
namespace {

constexpr const char* kMouse = "org.gnome.desktop.peripherals.mouse";

// The desktop as the test scripts it: GIO's memory backend, chosen once per process before the
// first use, so that nothing reaches the user's own settings.
class DesktopMouseSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }
};

TEST_F(DesktopMouseSettings, TheDoubleClickIntervalIsTheDesktopsInSecondsAndNoneWhenNotPositive) {
  if (!support::desktop_settings::schema_installed(kMouse)) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
  EXPECT_EQ(double_click_seconds(), 0.4) << "the schema's default";
  const std::pair<int, std::optional<double>> cases[] = {{250, 0.25}, {1200, 1.2}, {0, std::nullopt}, {-5, std::nullopt}};
  for (const auto& [milliseconds, seconds] : cases) {
    support::desktop_settings::set_int(kMouse, "double-click", milliseconds);
    EXPECT_EQ(double_click_seconds(), seconds) << milliseconds;
  }
  support::desktop_settings::set_int(kMouse, "double-click", 400);
}

TEST_F(DesktopMouseSettings, TheTitleBarDoubleClickIsTheWindowManagersSetting) {
  constexpr const char* kWm = "org.gnome.desktop.wm.preferences";
  if (!support::desktop_settings::schema_installed(kWm)) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
  EXPECT_EQ(titlebar_double_click(), "toggle-maximize") << "the schema's default";
  for (const char* action : {"minimize", "none", "toggle-maximize"}) {
    support::desktop_settings::set_string(kWm, "action-double-click-titlebar", action);
    EXPECT_EQ(titlebar_double_click(), action);
  }
}

}  // namespace
}  // namespace platform::mouse_settings
