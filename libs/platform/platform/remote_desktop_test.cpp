// The desktop portal's remote desktop keyboard against a stand-in of the portal on a private
// session bus: one consent over several pastes, the restore token kept and given back, the
// chord's keysyms in order, a refusal, a session the desktop closed made again, and the keys of
// typed text.

#include "platform/remote_desktop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/remote_desktop_standin.hpp"
#include "support/scoped_env.hpp"

namespace platform::remote_desktop {
namespace {

using Sent = support::FakeRemoteDesktop::Key;

class RemoteDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  TokenStore tokens() {
    return {[this] { return kept_; }, [this](const std::string& token) { kept_ = token; }};
  }
  std::optional<support::DbusDaemon> bus_;
  std::optional<support::ScopedEnv> env_;
  std::optional<std::string> kept_;
};

TEST_F(RemoteDesktop, OneConsentServesEveryPasteAndItsTokenRestoresTheNextRun) {
  support::FakeRemoteDesktop portal(bus_->address(), 2);
  const std::vector<Sent> chord{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
  {
    Keyboard keyboard(tokens());
    EXPECT_EQ(keyboard.consent(), Consent::unasked);
    for (int paste = 0; paste < 2; ++paste) {
      const auto failed = keyboard.send(paste_chord(false));
      ASSERT_FALSE(failed) << failed->text;
    }
    EXPECT_EQ(keyboard.consent(), Consent::granted);
    EXPECT_EQ(portal.sessions(), 1) << "the session stays open between pastes";
    EXPECT_EQ(portal.dialogs(), 1);
    std::vector<Sent> twice = chord;
    twice.insert(twice.end(), chord.begin(), chord.end());
    EXPECT_EQ(portal.keys(), twice);
    ASSERT_EQ(portal.selections().size(), 1u);
    EXPECT_EQ(portal.selections()[0].types, 1u) << "a keyboard, nothing else";
    EXPECT_EQ(portal.selections()[0].persist_mode, 2u);
    EXPECT_EQ(portal.selections()[0].restore_token, "");
    EXPECT_EQ(kept_, portal.issued_token());
  }
  // The next run gives the kept token back: the desktop restores the consent without a dialog,
  // and the new token replaces the used one.
  const std::string first = portal.issued_token();
  Keyboard keyboard(tokens());
  ASSERT_FALSE(keyboard.send(paste_chord(true)));
  EXPECT_EQ(portal.dialogs(), 1);
  EXPECT_EQ(portal.selections().back().restore_token, first);
  EXPECT_NE(kept_, first);
  EXPECT_EQ(kept_, portal.issued_token());
  const auto keys = portal.keys();
  const std::vector<Sent> terminal(keys.end() - 6, keys.end());
  EXPECT_EQ(terminal, (std::vector<Sent>{{0xffe3, 1}, {0xffe1, 1}, {0x76, 1}, {0x76, 0}, {0xffe1, 0}, {0xffe3, 0}}));
}

// While the desktop's dialog is open a send waits for it, and the consent can still be read at
// once from another thread (a paste asks how it stands); an empty send asks without typing.
TEST_F(RemoteDesktop, TheConsentReadsAtOnceWhileASendWaitsForTheDialog) {
  support::FakeRemoteDesktop portal(bus_->address(), 2);
  portal.hold_dialog(true);
  Keyboard keyboard(tokens());
  std::optional<Failure> failed{Failure{}};
  std::thread asking([&] { failed = keyboard.send({}, 0); });
  for (int i = 0; i < 3000 && !portal.dialog_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(portal.dialog_open());
  auto read = std::async(std::launch::async, [&] { return keyboard.consent(); });
  const bool read_at_once = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  portal.answer_dialog();
  asking.join();
  ASSERT_TRUE(read_at_once) << "the consent waited for the dialog";
  EXPECT_EQ(read.get(), Consent::unasked);
  EXPECT_FALSE(failed) << failed->text;
  EXPECT_EQ(keyboard.consent(), Consent::granted);
  EXPECT_TRUE(portal.keys().empty());
  EXPECT_EQ(kept_, portal.issued_token());
}

TEST_F(RemoteDesktop, ARefusalSendsNothingAndAClosedSessionIsMadeAgainWithTheToken) {
  support::FakeRemoteDesktop portal(bus_->address(), 2);
  portal.refuse(true);
  Keyboard keyboard(tokens());
  const auto refused = keyboard.send(paste_chord(false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Failure::Kind::refused);
  EXPECT_EQ(keyboard.consent(), Consent::refused);
  EXPECT_TRUE(portal.keys().empty());
  EXPECT_FALSE(kept_);

  portal.refuse(false);
  ASSERT_FALSE(keyboard.send(paste_chord(false)));
  EXPECT_EQ(keyboard.consent(), Consent::granted);
  EXPECT_EQ(portal.dialogs(), 2);
  const std::string token = portal.issued_token();
  // The user stops the sharing in the desktop's menu: the next paste opens a session again,
  // restored by the token, and its keys all arrive once.
  portal.close_session();
  ASSERT_FALSE(keyboard.send(paste_chord(false)));
  EXPECT_EQ(portal.sessions(), 3);
  EXPECT_EQ(portal.dialogs(), 2) << "the token spared the dialog";
  EXPECT_EQ(portal.selections().back().restore_token, token);
  EXPECT_EQ(portal.keys().size(), 8u);
}

TEST_F(RemoteDesktop, AVersionOnePortalKeepsNoTokenAndNoPortalIsUnavailable) {
  {
    support::FakeRemoteDesktop portal(bus_->address(), 1);
    Keyboard keyboard(tokens());
    kept_ = "stale";
    ASSERT_FALSE(keyboard.send(paste_chord(false)));
    EXPECT_EQ(portal.selections()[0].persist_mode, 0u);
    EXPECT_EQ(portal.selections()[0].restore_token, "") << "version 1 knows no token";
    EXPECT_EQ(kept_, "stale");
  }
  Keyboard keyboard(tokens());
  const auto failed = keyboard.send(paste_chord(false));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, Failure::Kind::unavailable);
  EXPECT_EQ(keyboard.consent(), Consent::unasked);
}

TEST(RemoteDesktopKeys, TypedTextBecomesKeysymsWithLineBreaksAsShiftReturn) {
  const std::vector<Key> line_break{{0xffe1, true}, {0xff0d, true}, {0xff0d, false}, {0xffe1, false}};
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> presses;  // the keysyms pressed, line breaks as 0
  };
  const std::vector<Row> rows{
      {"letters keep their case", "aB", {0x61, 0x42}},
      {"a Cyrillic letter and the euro sign", "\xd0\xb6\xe2\x82\xac", {0x6d6, 0x20ac}},
      {"CR LF is one break", "a\r\nb", {0x61, 0, 0x62}},
      {"CR alone and LF alone are each one", "\r\n\n\r", {0, 0, 0}},
      {"empty text types nothing", "", {}},
  };
  for (const Row& row : rows) {
    std::vector<Key> expected;
    for (const std::uint32_t keysym : row.presses) {
      if (keysym == 0) {
        expected.insert(expected.end(), line_break.begin(), line_break.end());
      } else {
        expected.insert(expected.end(), {{keysym, true}, {keysym, false}});
      }
    }
    EXPECT_EQ(typed_keys(row.text), expected) << row.name;
  }
}

}  // namespace
}  // namespace platform::remote_desktop
