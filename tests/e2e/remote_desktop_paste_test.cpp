// Dictations into a native window on a GNOME Wayland desktop, whose keys go through the desktop
// portal's remote desktop keyboard: `tavrin app` runs with a faked GNOME Wayland session (an
// Xvfb stands in for XWayland, with no X window focused), a stand-in of the portal's
// RemoteDesktop, a tray and the GNOME keyring on its private session bus, and `tavrin dictation
// start`/`stop` dictates. The consent is asked once for two dictations, its restore token goes
// to the keyring and nowhere else, the chord's keysyms arrive in order, and a refused consent
// fails the dictation with the keyboard's error while the text stays in the history. While the
// consent dialog stays open the dictations wait, in order and in the history, and the next one
// is taken meanwhile; the answer pastes them, or leaves the text on the clipboard.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_standin.hpp"
#include "support/keyring_session.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/remote_desktop_standin.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Key = support::FakeRemoteDesktop::Key;

// Control_L, v, then their releases: the paste chord as keysyms.
const std::vector<Key> kChord{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};

class RemoteDesktopPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << display_.why();
    if (!support::KeyringSession::available()) GTEST_SKIP() << "gnome-keyring is not installed";
    if (!x11test::have("sox") || !x11test::have("secret-tool")) GTEST_SKIP() << "sox and secret-tool come with scripts/setup";
    keyring_.emplace();
    bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    portal_.emplace(bus_, 2);
    // With a tray the hidden app maps no window: no X window has the focus, as when a native
    // Wayland window has it.
    tray_.emplace(bus_);
    write_signed_in_account(data_.path());
    support::write_file(data_ / "onboarding-complete", "");
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "recording_audio_behavior": "do_nothing", "ui_language": "en"})");
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "30", "sine", "440"};
    ASSERT_EQ(support::run(sox).status, 0);
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }

  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["DISPLAY"] = display_.display();
    // A Wayland display no compositor serves: the session is named Wayland, the probe finds no
    // globals, and the X display plays XWayland.
    l.env["WAYLAND_DISPLAY"] = (data_ / "run" / "wayland-nobody").string();
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["XDG_SESSION_TYPE"] = "wayland";
    l.env["XDG_CURRENT_DESKTOP"] = "GNOME";
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    l.env["TAVRIN_URL"] = cloud_.url();
    l.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
    return l;
  }

  void start_app() {
    auto l = launch({"app", "--hidden"});
    l.timeout = 600s;
    app_.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 90s)) << app_->err_so_far();
  }

  void quit_app() {
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(30s).status, 0) << app_->err_so_far();
  }

  std::string events() const {
    std::error_code missing;
    const auto file = data_ / "logs" / "live.ndjson";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  }
  std::string process_log() const {
    std::error_code missing;
    const auto file = data_ / "logs" / "process.log";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
  // How many dictations have ended, pasted, waiting on the clipboard or failed.
  std::size_t ended() const {
    const std::string log = events();
    return count(log, R"("phase":"pasted")") + count(log, R"("phase":"on_clipboard")") + count(log, R"("phase":{"failed")");
  }

  // One dictation as a user makes it, through to its end.
  void dictate() {
    const std::size_t before = ended();
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "start"}))));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "stop"}))));
    ASSERT_TRUE(support::eventually([&] { return ended() > before; }, 90s)) << events() << process_log();
  }

  nlohmann::json paste_capability() const {
    const auto status = support::run(launch({"status", "--json"}));
    const auto reply = nlohmann::json::parse(status.out, nullptr, false);
    if (!reply.is_object() || !reply.contains("desktop")) return nlohmann::json::object();
    return reply["desktop"]["capabilities"]["paste"];
  }

  std::string kept_token() const {
    support::Launch lookup;
    lookup.program = "/usr/bin/secret-tool";
    lookup.args = {"lookup", "name", "tavrin-remote-desktop"};
    lookup.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_}};
    return support::run(lookup).out;
  }

  std::string history() const { return support::run(launch({"history", "--json"})).out; }

  x11test::Xvfb display_;
  support::TempDir data_;
  std::optional<support::KeyringSession> keyring_;
  std::string bus_;
  std::optional<support::FakeRemoteDesktop> portal_;
  std::optional<support::FakeStatusWatcher> tray_;
  support::CloudStandIn cloud_;
  std::optional<support::Child> app_;
};

TEST_F(RemoteDesktopPaste, TheConsentIsAskedOnceItsTokenKeptInTheKeyringAndTheChordArrivesInOrder) {
  cloud_.script("POST", "/api/v1/speech-to-text",
                {{{"status", 200}, {"json", {{"text", "First through the portal."}}}},
                 {{"status", 200}, {"json", {{"text", "Second through the portal."}}}}});
  start_app();
  if (HasFatalFailure()) return;
  EXPECT_EQ(paste_capability().value("state", ""), "needs-consent") << paste_capability().dump();
  EXPECT_NE(paste_capability().value("reason", "").find("one-time consent"), std::string::npos);

  dictate();
  if (HasFatalFailure()) return;
  dictate();
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(events(), R"("phase":"pasted")"), 2u) << events() << process_log();
  EXPECT_EQ(count(events(), R"("phase":"on_clipboard")"), 0u) << events();
  EXPECT_EQ(portal_->dialogs(), 1) << "one consent for both dictations";
  EXPECT_EQ(portal_->sessions(), 1) << "the session stays open between dictations";
  std::vector<Key> twice = kChord;
  twice.insert(twice.end(), kChord.begin(), kChord.end());
  EXPECT_EQ(portal_->keys(), twice);
  ASSERT_EQ(portal_->selections().size(), 1u);
  EXPECT_EQ(portal_->selections()[0].persist_mode, 2u);

  const std::string token = portal_->issued_token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(kept_token(), token);
  // A credential: in no file of the data folder, the logs included.
  for (const auto& entry : fs::recursive_directory_iterator(data_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(support::read_file(entry.path()).find(token), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(support::eventually([&] { return paste_capability().value("state", "") == "works"; }, 30s))
      << paste_capability().dump();
  quit_app();

  // The next run gives the token back: the desktop restores the consent without its dialog.
  cloud_.script("POST", "/api/v1/speech-to-text", {{{"status", 200}, {"json", {{"text", "Third after a restart."}}}}});
  start_app();
  if (HasFatalFailure()) return;
  dictate();
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(events(), R"("phase":"pasted")"), 3u) << events();
  EXPECT_EQ(portal_->dialogs(), 1);
  EXPECT_EQ(portal_->selections().back().restore_token, token);
  EXPECT_EQ(kept_token(), portal_->issued_token()) << "the new token replaces the used one";
  quit_app();
}

TEST_F(RemoteDesktopPaste, ARefusedConsentFailsTheDictationAndKeepsItsTextInTheHistory) {
  portal_->refuse(true);
  cloud_.script("POST", "/api/v1/speech-to-text",
                {{{"status", 200}, {"json", {{"text", "Refused but kept."}}}},
                 {{"status", 200}, {"json", {{"text", "Left for Ctrl V."}}}}});
  start_app();
  if (HasFatalFailure()) return;
  dictate();
  if (HasFatalFailure()) return;
  EXPECT_NE(events().find(R"("phase":{"failed":"could not create keyboard event"})"), std::string::npos) << events();
  EXPECT_NE(history().find("Refused but kept."), std::string::npos) << history();
  EXPECT_TRUE(portal_->keys().empty());
  EXPECT_EQ(kept_token(), "");
  const auto refused = paste_capability();
  EXPECT_EQ(refused.value("state", ""), "unavailable") << refused.dump();
  EXPECT_NE(refused.value("reason", "").find("You refused"), std::string::npos) << refused.dump();

  // No dialog at every dictation after a refusal: the text waits on the clipboard instead.
  dictate();
  if (HasFatalFailure()) return;
  EXPECT_NE(events().find(R"("phase":"on_clipboard")"), std::string::npos) << events();
  EXPECT_EQ(portal_->dialogs(), 1);
  EXPECT_NE(history().find("Left for Ctrl V."), std::string::npos) << history();
  quit_app();
}

// Two dictations end while the desktop's dialog is open: neither waits on it (the second is taken
// and queued behind the first), both are in the history at once, nothing is typed, and once the
// user allows the keyboard both are pasted in order, under the one dialog.
TEST_F(RemoteDesktopPaste, DictationsEndingWhileTheDialogIsOpenWaitAndArePastedOnceAllowed) {
  portal_->hold_dialog(true);
  cloud_.script("POST", "/api/v1/speech-to-text",
                {{{"status", 200}, {"json", {{"text", "Waiting for the dialog."}}}},
                 {{"status", 200}, {"json", {{"text", "Queued behind it."}}}}});
  start_app();
  if (HasFatalFailure()) return;
  const auto waiting = [&] { return count(process_log(), "the dictation waits for the desktop's consent"); };
  for (std::size_t take = 1; take <= 2; ++take) {
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "start"}))));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "stop"}))));
    ASSERT_TRUE(support::eventually([&] { return waiting() == take; }, 90s)) << events() << process_log();
  }
  EXPECT_TRUE(portal_->dialog_open());
  EXPECT_EQ(ended(), 0u) << events();
  EXPECT_TRUE(portal_->keys().empty());
  EXPECT_NE(history().find("Waiting for the dialog."), std::string::npos) << history();
  EXPECT_NE(history().find("Queued behind it."), std::string::npos) << history();

  portal_->answer_dialog();
  ASSERT_TRUE(support::eventually([&] { return count(events(), R"("phase":"pasted")") == 2; }, 60s))
      << events() << process_log();
  std::vector<Key> twice = kChord;
  twice.insert(twice.end(), kChord.begin(), kChord.end());
  EXPECT_EQ(portal_->keys(), twice);
  EXPECT_EQ(portal_->dialogs(), 1);
  // In order: the clipboard keeps the text pasted last.
  if (x11test::have("xclip")) {
    std::string clipboard;
    (void)x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &clipboard, {}, 3000ms);
    EXPECT_EQ(clipboard, "Queued behind it.");
  }
  quit_app();
}

// A refusal in the dialog that a dictation waited for fails it with the keyboard's error and
// leaves its text on the clipboard for the user's Ctrl+V.
TEST_F(RemoteDesktopPaste, ARefusalOfTheDialogADictationWaitedForLeavesItOnTheClipboard) {
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip comes with scripts/setup";
  portal_->hold_dialog(true);
  cloud_.script("POST", "/api/v1/speech-to-text", {{{"status", 200}, {"json", {{"text", "Refused while waiting."}}}}});
  start_app();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "start"}))));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(exited_cleanly(support::run(launch({"dictation", "stop"}))));
  ASSERT_TRUE(support::eventually([&] { return portal_->dialog_open() && count(process_log(), "waits for the desktop's consent") == 1; }, 90s))
      << events() << process_log();
  portal_->refuse(true);
  portal_->answer_dialog();
  ASSERT_TRUE(support::eventually([&] { return ended() == 1; }, 60s)) << events() << process_log();
  EXPECT_NE(events().find(R"("phase":{"failed":"could not create keyboard event"})"), std::string::npos) << events();
  EXPECT_TRUE(portal_->keys().empty());
  std::string clipboard;
  EXPECT_TRUE(support::eventually([&] {
    clipboard.clear();
    (void)x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &clipboard, {}, 3000ms);
    return clipboard == "Refused while waiting.";
  }, 30s)) << clipboard;
  quit_app();
}

}  // namespace
