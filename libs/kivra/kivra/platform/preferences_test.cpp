// The desktop's appearance from a stand-in portal on a private session bus: the colour scheme,
// reduced motion, the scroll-bar settings and the accent, their scope and their change watch.

#include "kivra/platform/preferences.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "kivra/platform/scroll_bars.hpp"
#include "support/dbus_daemon.hpp"
#include "support/portal_standin.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace kivra::platform {
namespace {

using scroll_bars::ScrollBarPrefs;
using scroll_bars::ShowScrollBars;

constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnome = "org.gnome.desktop.interface";

TEST(Appearance, WithoutASessionBusTheDefaultsApplySilently) {
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  testing::internal::CaptureStderr();
  EXPECT_EQ(preferences::desktop_dark(), std::nullopt);
  EXPECT_TRUE(preferences::window_dark(std::nullopt)) << "dark unless the desktop prefers light";
  EXPECT_FALSE(preferences::reduced_motion());
  EXPECT_EQ(scroll_bars::from_portal(), ScrollBarPrefs{});
  EXPECT_TRUE(preferences::full_keyboard_access());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Appearance, ThePortalsSettingsGiveTheSchemeMotionAndScrollBars) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::FakePortal portal(daemon.address());
  portal.set(kAppearance, "color-scheme", std::uint32_t{1});
  EXPECT_EQ(preferences::desktop_dark(), true);
  EXPECT_TRUE(preferences::window_dark(std::nullopt));
  portal.set(kAppearance, "color-scheme", std::uint32_t{2});
  EXPECT_EQ(preferences::desktop_dark(), false);
  EXPECT_FALSE(preferences::window_dark("Dark")) << "only exactly \"dark\" overrides; the portal is asked";
  EXPECT_TRUE(preferences::window_dark("dark"));
  portal.set(kAppearance, "color-scheme", std::uint32_t{1});
  EXPECT_FALSE(preferences::window_dark("light"));
  portal.set(kAppearance, "color-scheme", std::uint32_t{0});
  EXPECT_EQ(preferences::desktop_dark(), std::nullopt) << "no preference";

  EXPECT_FALSE(preferences::reduced_motion()) << "no setting";
  portal.set(kGnome, "enable-animations", false);
  EXPECT_TRUE(preferences::reduced_motion());
  portal.set(kGnome, "overlay-scrolling", false);
  EXPECT_EQ(scroll_bars::from_portal(), (ScrollBarPrefs{false, false, ShowScrollBars::Always}));
  portal.set(kGnome, "overlay-scrolling", true);
  EXPECT_EQ(scroll_bars::from_portal(), (ScrollBarPrefs{true, false, ShowScrollBars::WhenScrolling}));
  EXPECT_GT(portal.reads(), 0);
}

TEST(Appearance, ScopesNestWithTheirRuntimeIdsAndAWorkerSeesTheDefaultsUncached) {
  runtime::system_settings::forget_scroll_bars();
  ScrollBarPrefs on_worker{false, true, ShowScrollBars::Always};
  std::thread([&] { on_worker = scroll_bars::current(); }).join();
  EXPECT_EQ(on_worker, (ScrollBarPrefs{true, false, ShowScrollBars::WhenScrolling}));
  EXPECT_EQ(runtime::system_settings::cached_scroll_bars(), std::nullopt) << "a worker fills no cache";

  EXPECT_EQ(scroll_bars::current_runtime_id(), 0u);
  {
    const auto outer = scroll_bars::scope(ScrollBarPrefs{false, false, ShowScrollBars::Always}, 3);
    {
      const auto inner = scroll_bars::scope(ScrollBarPrefs{true, true, ShowScrollBars::Automatic}, 7);
      EXPECT_EQ(scroll_bars::current_runtime_id(), 7u);
      EXPECT_TRUE(scroll_bars::system_scroller_jumps());
      EXPECT_EQ(scroll_bars::system_scroll_bars(), ShowScrollBars::Automatic);
    }
    EXPECT_EQ(scroll_bars::current_runtime_id(), 3u);
    EXPECT_FALSE(scroll_bars::system_scroller_overlay());
    {
      const auto empty = scroll_bars::scope(std::nullopt, 9);
      EXPECT_EQ(scroll_bars::current_runtime_id(), 0u) << "a scope without settings";
    }
  }
  EXPECT_EQ(scroll_bars::current_runtime_id(), 0u);
  EXPECT_EQ((ScrollBarPrefs{true, true, ShowScrollBars::Always}).pack(), 0x020101u);
}

TEST(Appearance, AnAccentIsLinearWithFocusAtHalfItsAlpha) {
  const auto a = accent::from_srgb(1.0, 0.5, 0.0);
  EXPECT_FLOAT_EQ(a.accent_light[0], 1.0F);
  EXPECT_NEAR(a.accent_light[1], 0.21404114F, 1e-7);
  EXPECT_FLOAT_EQ(a.accent_light[2], 0.0F);
  EXPECT_EQ(a.accent_dark, a.accent_light);
  EXPECT_FLOAT_EQ(a.focus_light[3], 0.5F);
  EXPECT_EQ(accent::from_srgb(2.0, -1.0, 0.0).accent_light[0], 1.0F) << "clamped";
  const accent::SystemAccent defaults;
  EXPECT_EQ(defaults.accent_dark, (accent::Rgba{0.003035F, 0.23074F, 1.0F, 1.0F}));
  EXPECT_EQ(defaults.focus_light, (accent::Rgba{0.0F, 0.194618F, 1.0F, 0.5F}));
}

TEST(Appearance, TheWatchSubscribesOnceAndEveryListenerHearsAChange) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::FakePortal portal(daemon.address());
  portal.set(kAppearance, "accent-color", std::array<double, 3>{1.0, 0.5, 0.0});
  std::atomic<int> schemes{0};
  std::atomic<int> others{0};
  const auto listener = [&](bool scheme) { (scheme ? schemes : others).fetch_add(1); };
  EXPECT_TRUE(preferences::watch(listener));
  EXPECT_FALSE(preferences::watch(listener)) << "subscribed once";
  EXPECT_EQ(accent::system_accent(), accent::from_srgb(1.0, 0.5, 0.0)) << "read by the watch's start";
  // The subscription reaches the bus daemon on the watch's thread; changes are sent until heard.
  EXPECT_TRUE(support::eventually(
      [&] {
        portal.set(kAppearance, "color-scheme", std::uint32_t{1});
        return schemes.load() >= 2;
      },
      std::chrono::milliseconds(30000)))
      << "both listeners hear a colour-scheme change";
  portal.set(kGnome, "overlay-scrolling", false);
  EXPECT_TRUE(support::eventually([&] { return others.load() >= 2; }, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(support::eventually(
      [&] { return runtime::system_settings::cached_scroll_bars() == ScrollBarPrefs{false, false, ShowScrollBars::Always}; },
      std::chrono::milliseconds(30000)))
      << "the cache follows the change";
  // While the watch listens, the settings come from its last reading: asking asks the portal
  // nothing (each reading is a new bus connection, and the views ask at every turn).
  const int reads = portal.reads();
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(preferences::reduced_motion());
    EXPECT_EQ(preferences::desktop_dark(), true);
  }
  EXPECT_EQ(portal.reads(), reads);
  portal.set(kGnome, "enable-animations", false);
  EXPECT_TRUE(support::eventually([&] { return preferences::reduced_motion(); }, std::chrono::milliseconds(30000)))
      << "the reading follows the change";
}

}  // namespace
}  // namespace kivra::platform
