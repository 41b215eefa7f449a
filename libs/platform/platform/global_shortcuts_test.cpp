// The desktop portal's global shortcuts against a stand-in of the portal on a private session
// bus: the session token, the bind with descriptions and triggers, presses and releases with
// their timestamps, a rebind in the desktop's settings and one in Tavrin's, the configuration
// dialog by version, a portal that never answers, and the triggers written from chords.

#include "platform/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/global_shortcuts_standin.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_service.hpp"

namespace platform::global_shortcuts {
namespace {

using namespace std::chrono_literals;

struct Heard {
  std::mutex mutex;
  std::vector<std::string> presses;  // "id down 1000", "id up 1400"
  std::vector<std::vector<Bound>> changes;
  std::vector<std::string> failures;

  Events events() {
    Events e;
    e.activated = [this](const std::string& id, bool pressed, std::uint64_t at) {
      std::lock_guard lock(mutex);
      presses.push_back(id + (pressed ? " down " : " up ") + std::to_string(at));
    };
    e.changed = [this](const std::vector<Bound>& bound) {
      std::lock_guard lock(mutex);
      changes.push_back(bound);
    };
    e.failed = [this](const std::string& why) {
      std::lock_guard lock(mutex);
      failures.push_back(why);
    };
    return e;
  }
  template <typename F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

class GlobalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  std::optional<support::DbusDaemon> bus_;
  std::optional<support::ScopedEnv> env_;
};

TEST_F(GlobalShortcuts, BindsWithAFixedTokenAndHearsPressesReleasesAndRebinds) {
  support::FakeGlobalShortcuts portal(bus_->address(), 2);
  Heard heard;
  std::optional<Session> session;
  session.emplace(std::vector<Shortcut>{{"dictation", "Start and stop dictation", "CTRL+ALT+d"},
                                        {"paste-last", "Paste the last dictation", ""}},
                  heard.events());
  ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 1; }); }, 30s))
      << heard.read([&] { return heard.failures.empty() ? std::string() : heard.failures.front(); });
  EXPECT_EQ(portal.session_token(), kSessionToken);
  const auto asked = portal.bound();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].id, "dictation");
  EXPECT_EQ(asked[0].description, "Start and stop dictation");
  EXPECT_EQ(asked[0].preferred_trigger, "CTRL+ALT+d");
  EXPECT_EQ(asked[1].preferred_trigger, "") << "no preferred trigger is sent for a shortcut without keys";
  const auto first = heard.read([&] { return heard.changes[0]; });
  EXPECT_EQ(first, (std::vector<Bound>{{"dictation", "Start and stop dictation", "CTRL+ALT+d"},
                                       {"paste-last", "Paste the last dictation", ""}}));

  portal.press("dictation", 1000);
  portal.release("dictation", 1400);
  ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.presses.size() == 2; }); }, 30s));
  EXPECT_EQ(heard.read([&] { return heard.presses; }), (std::vector<std::string>{"dictation down 1000", "dictation up 1400"}));

  portal.rebind("dictation", "Super+F9");
  ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 2; }); }, 30s));
  EXPECT_EQ(heard.read([&] { return heard.changes[1][0].trigger; }), "Super+F9");

  EXPECT_TRUE(session->configurable());
  EXPECT_TRUE(session->configure());
  EXPECT_TRUE(support::eventually([&] { return portal.configures() == 1; }, 30s));
  session.reset();
  // The Close is sent as the handle goes, and not waited for.
  EXPECT_TRUE(support::eventually([&] { return portal.closes() >= 1; }, 30s)) << "the session is closed when the handle goes";
  EXPECT_TRUE(heard.read([&] { return heard.failures.empty(); }));
}

// KDE Plasma 5.27's portal answers a bind with an empty list: it hands the shortcuts to its own
// settings and says nothing of their keys. Each shortcut asked for is then unlisted, neither
// granted keys nor refused.
TEST_F(GlobalShortcuts, AShortcutTheAnswerLeavesOutIsUnlistedNotRefused) {
  support::FakeGlobalShortcuts portal(bus_->address(), 1);
  portal.list_no_shortcuts();
  Heard heard;
  Session session({{"dictation", "Start and stop dictation", "CTRL+d"}, {"paste-last", "Paste the last dictation", ""}},
                  heard.events());
  ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 1; }); }, 30s));
  EXPECT_EQ(heard.read([&] { return heard.changes[0]; }),
            (std::vector<Bound>{{"dictation", "Start and stop dictation", "", true}, {"paste-last", "Paste the last dictation", "", true}}));
}

TEST_F(GlobalShortcuts, AVersionOnePortalHasNoConfigurationAndNoPortalIsAFailure) {
  {
    support::FakeGlobalShortcuts portal(bus_->address(), 1);
    Heard heard;
    Session session({{"dictation", "Start and stop dictation", "CTRL+d"}}, heard.events());
    ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 1; }); }, 30s));
    EXPECT_FALSE(session.configurable());
    EXPECT_FALSE(session.configure());
  }
  Heard heard;
  Session session({{"dictation", "Start and stop dictation", "CTRL+d"}}, heard.events());
  ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return !heard.failures.empty(); }); }, 30s));
  EXPECT_TRUE(heard.read([&] { return heard.changes.empty(); }));
  EXPECT_FALSE(session.configurable());
  EXPECT_FALSE(session.configure());
}

// A chord changed in Tavrin's settings is bound at once: again on the same session where the
// portal allows it, and on a new session under the same token where it allows one bind a session.
TEST_F(GlobalShortcuts, AChangedChordIsBoundAgainOnTheSessionOrOnANewOneWithTheSameToken) {
  for (const bool one_bind : {false, true}) {
    SCOPED_TRACE(one_bind ? "one bind a session" : "binds again");
    support::FakeGlobalShortcuts portal(bus_->address(), 2);
    if (one_bind) portal.allow_one_bind_per_session();
    Heard heard;
    const std::vector<Shortcut> first{{"dictation", "Start and stop dictation", "CTRL+ALT+d"}};
    Session session(first, heard.events());
    ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 1; }); }, 30s));
    session.rebind(first);
    session.rebind({{"dictation", "Start and stop dictation", "LOGO+F9"}});
    ASSERT_TRUE(support::eventually([&] { return heard.read([&] { return heard.changes.size() == 2; }); }, 30s))
        << heard.read([&] { return heard.failures.empty() ? std::string() : heard.failures.front(); });
    EXPECT_EQ(heard.read([&] { return heard.changes[1][0].trigger; }), "LOGO+F9");
    EXPECT_EQ(portal.bound()[0].preferred_trigger, "LOGO+F9");
    EXPECT_EQ(portal.binds(), 2) << "an unchanged list is not bound again";
    EXPECT_EQ(portal.sessions(), one_bind ? 2 : 1);
    EXPECT_EQ(portal.session_token(), kSessionToken);
    // Presses reach the app on whichever session holds the shortcuts now.
    portal.press("dictation", 7000);
    EXPECT_TRUE(support::eventually([&] { return heard.read([&] { return heard.presses.size() == 1; }); }, 30s));
    EXPECT_TRUE(heard.read([&] { return heard.failures.empty(); }));
    EXPECT_TRUE(session.configure()) << "the new session is bound";
  }
}

// A portal that holds its name and never answers: the session's thread is waiting on it when the
// app quits, and the handle goes at once instead of after the calls' own timeouts (10 s and more).
TEST_F(GlobalShortcuts, AQuitIsNotHeldByAPortalThatNeverAnswers) {
  support::SilentService silent(bus_->address(), "org.freedesktop.portal.Desktop");
  Heard heard;
  std::optional<Session> session;
  session.emplace(std::vector<Shortcut>{{"dictation", "Start and stop dictation", "CTRL+d"}}, heard.events());
  std::this_thread::sleep_for(500ms);
  const auto asked = std::chrono::steady_clock::now();
  session.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_TRUE(heard.read([&] { return heard.changes.empty(); }));
}

TEST(GlobalShortcutTriggers, ChordsInThePortalsSyntax) {
  EXPECT_EQ(trigger_of(true, true, false, false, "d"), "CTRL+ALT+d");
  EXPECT_EQ(trigger_of(false, false, true, true, "space"), "SHIFT+LOGO+space");
  EXPECT_EQ(trigger_of(true, false, false, false, ""), "CTRL") << "a modifier-only chord";
  // macOS virtual key codes: 2 is D, 49 Space, 96 F5, 36 Return.
  EXPECT_EQ(keysym_name(2), "d");
  EXPECT_EQ(keysym_name(49), "space");
  EXPECT_EQ(keysym_name(96), "F5");
  EXPECT_EQ(keysym_name(36), "Return");
  EXPECT_EQ(keysym_name(0xFFF), std::nullopt);
}

}  // namespace
}  // namespace platform::global_shortcuts
