#include "desktop_shell/startup/main_thread_setup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "labs/labs.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline startup {
namespace {

TEST(MainThreadSetup, DockIconRule) {
  struct Case {
    const char* name;
    bool window_visible;
    bool show_dock_icon;
    bool installed;
    bool shown;
  };
  const Case cases[] = {
      {"a visible window shows it", true, false, true, true},
      {"the setting shows it", false, true, true, true},
      {"the item is the way back", false, false, true, false},
      {"without an item the app must stay reachable", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dock_icon_shown(c.window_visible, c.show_dock_icon, c.installed), c.shown);
  }
}

TEST(MainThreadSetup, PanicMessage) {
  struct Case {
    const char* name;
    std::exception_ptr payload;
    std::string expected;
  };
  const Case cases[] = {
      {"a static text", std::make_exception_ptr("bad socket"), "the listener panicked: bad socket"},
      {"an owned text", std::make_exception_ptr(std::string("no port")), "the listener panicked: no port"},
      {"an exception's message", std::make_exception_ptr(std::runtime_error("lost")), "the listener panicked: lost"},
      {"not text", std::make_exception_ptr(42), "the listener panicked: unknown cause"},
      {"no payload", nullptr, "the listener panicked: unknown cause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panic_message(c.payload), c.expected);
  }
}

// What the setup did to the app around the item.
struct SeenHooks {
  int windows_shown = 0;
  std::vector<bool> dock_icons;
  std::vector<std::string> said;
  StatusSetupHooks hooks() {
    return {[this] { ++windows_shown; }, [] { return false; }, [this](bool shown) { dock_icons.push_back(shown); },
            [this](std::string text) { said.push_back(std::move(text)); }};
  }
};

class StatusSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    saved_mask_ = labs::LABS_MASK.peek();
    labs::LABS_MASK.store(1);
    daemon_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
  }
  void TearDown() override {
    status_item::drop_menu();
    if (saved_mask_) labs::LABS_MASK.store(*saved_mask_);
  }

  std::optional<labs::LabsMask> saved_mask_;
  std::optional<support::DbusDaemon> daemon_;
  std::optional<support::ScopedEnv> env_;
};

TEST_F(StatusSetup, WithATrayTheItemIsTheWayBack) {
  support::FakeStatusWatcher watcher(daemon_->address());
  SeenHooks seen;
  auto actions = set_up_status_item({}, false, seen.hooks());
  EXPECT_TRUE(actions.has_value());
  EXPECT_TRUE(status_item::is_installed());
  EXPECT_EQ(seen.windows_shown, 0);
  EXPECT_EQ(seen.dock_icons, std::vector<bool>{false});
}

TEST_F(StatusSetup, WithoutATrayTheWindowOpens) {
  const std::uint8_t not_png[] = {1, 2, 3};
  struct Case {
    const char* name;
    bool watcher;
    bool broken_icon;
    bool bus;
    std::string error;
  };
  const Case cases[] = {
      {"no watcher", false, false, true, "status item button is unavailable: no StatusNotifierWatcher on the session bus"},
      {"no session bus", false, false, false, "status item button is unavailable: no session bus: "},
      {"an icon that does not decode", true, true, true, "could not decode Tavrin status item icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<support::FakeStatusWatcher> watcher;
    if (c.watcher) watcher.emplace(daemon_->address());
    support::TempDir empty;
    std::optional<support::ScopedEnv> runtime;
    std::optional<support::ScopedEnv> bus;
    if (!c.bus) {
      runtime.emplace("XDG_RUNTIME_DIR", empty.path().string());
      bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "bus").string());
    }
    status_item::StatusItemSetup setup;
    if (c.broken_icon) setup.icon_png = not_png;
    base::log::Capture log;
    SeenHooks seen;
    auto actions = set_up_status_item(std::move(setup), false, seen.hooks());
    EXPECT_FALSE(actions.has_value());
    EXPECT_FALSE(status_item::is_installed());
    EXPECT_EQ(seen.windows_shown, 1);
    EXPECT_EQ(seen.dock_icons, std::vector<bool>{true}) << "the window's taskbar entry even with show_dock_icon off";
    const auto logged = log.find("could not install Tavrin status item; opening the window");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "tavrin::macos_kivra");
    EXPECT_TRUE(logged[0].field("error").value_or("").starts_with(c.error)) << logged[0].field("error").value_or("");
  }
}

// GNOME without the AppIndicator extension has no watcher: the window that opens says, once, that
// it is the menu and what gives GNOME a tray. Elsewhere the window opens as it is.
TEST_F(StatusSetup, WithoutATrayOnGnomeTheWindowSaysWhereTheMenuIs) {
  struct Case {
    const char* name;
    const char* desktop;
    bool watcher;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"GNOME without the extension", "GNOME", false, {kNoTrayOnGnome}},
      {"Ubuntu's GNOME", "ubuntu:GNOME", false, {kNoTrayOnGnome}},
      {"GNOME with the extension", "GNOME", true, {}},
      {"sway without a bar's tray", "sway", false, {}},
      {"no desktop named", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    std::optional<support::FakeStatusWatcher> watcher;
    if (c.watcher) watcher.emplace(daemon_->address());
    SeenHooks seen;
    (void)set_up_status_item({}, false, seen.hooks());
    status_item::drop_menu();
    EXPECT_EQ(seen.said, c.said);
  }
  support::UiLanguageGuard guard;
  for (const auto language : {desktop::i18n::UiLanguage::estonian, desktop::i18n::UiLanguage::russian}) {
    desktop::i18n::UI_LANGUAGE.store(language);
    EXPECT_NE(desktop::i18n::translate(kNoTrayOnGnome), kNoTrayOnGnome);
  }
}

TEST_F(StatusSetup, TheSetupRunsOnceAndStartsThePumpWithTheItemsChoices) {
  support::FakeStatusWatcher watcher(daemon_->address());
  SeenHooks seen;
  std::vector<bool> pump_starts;  // whether the pump got the item's choices
  PendingSetup setup;
  setup.hooks = seen.hooks();
  setup.start_pump = [&](std::optional<base::Receiver<status_item::StatusAction>> actions) {
    pump_starts.push_back(actions.has_value());
  };
  store_pending_setup(std::move(setup));
  main_thread_setup();
  main_thread_setup();
  EXPECT_EQ(pump_starts, std::vector<bool>{true});
  EXPECT_EQ(seen.dock_icons, std::vector<bool>{false});
  // The watcher records the registration after it has answered it.
  EXPECT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered().size(), 1u);
}

TEST_F(StatusSetup, WithoutATrayThePumpStartsWithoutChoicesAndTheWindowOpens) {
  SeenHooks seen;
  std::vector<bool> pump_starts;
  PendingSetup setup;
  setup.hooks = seen.hooks();
  setup.start_pump = [&](std::optional<base::Receiver<status_item::StatusAction>> actions) {
    pump_starts.push_back(actions.has_value());
  };
  store_pending_setup(std::move(setup));
  main_thread_setup();
  main_thread_setup();
  EXPECT_EQ(pump_starts, std::vector<bool>{false});
  EXPECT_EQ(seen.windows_shown, 1);
  EXPECT_EQ(seen.dock_icons, std::vector<bool>{true}) << "a taskbar entry even with show_dock_icon off";
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
