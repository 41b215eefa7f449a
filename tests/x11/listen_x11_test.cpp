// The terminal dictation loop as a user runs it: `tavrin listen` on a real X server, the
// dictation shortcut held with xdotool, the microphone replaced by a speech fixture, the cloud
// service by its stand-in. The text reaches the focused window and the terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "app_settings/persistence/persistence.hpp"
#include "history/history.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fixture = tavrin::dictation::audio;

using x11test::contains;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class ListenX11 : public tavrin::tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    for (const char* program : {"xdotool", "setxkbmap"}) {
      if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_EQ(x11test::run({"setxkbmap", "us"}), 0);
    sign_in_as(tavrin::tavrin::testing::test_account());
    standin.script("POST", "/api/v1/speech-to-text",
                   {{{"status", 200}, {"json", {{"text", "hello world new line second line"}}}}});
    fixture::write_wav(dir.path() / "speech.wav", 48000, fixture::speech_48k(dir.path()));

    tavrin::app_settings::AppSettings settings;
    settings.ui_language = "en";
    settings.transcription.language = "en";
    // On by default, the language watch would fetch its model from the public host during the take.
    settings.language_detection = false;
    settings.recording_audio_behavior = tavrin::app_settings::RecordingAudioBehavior::do_nothing;
    settings.dictation_hotkey.modifiers = {};
    settings.dictation_hotkey.key = tavrin::app_settings::hotkeys::HotkeyKey{96, "F5"};
    settings.labs.spoken_formatting = true;
    ASSERT_TRUE(tavrin::app_settings::persistence::save_settings(settings, data_file("settings.json")).has_value());
  }

  // The focused key window, then `tavrin listen` once it listens.
  std::pair<std::unique_ptr<support::Child>, std::unique_ptr<support::Child>> start_window_and_listen(
      std::vector<std::string> window_args = {}) {
    support::Launch window_launch;
    window_launch.program = support::built(KEY_WINDOW_EXE);
    window_launch.args = std::move(window_args);
    auto window = std::make_unique<support::Child>(window_launch);
    EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "ready"); }, 30s));
    auto listen = start_listen();
    EXPECT_TRUE(x11test::eventually([&] { return contains(event_log(), R"("state":"listening")"); }, 30s))
        << listen->err_so_far();
    return {std::move(window), std::move(listen)};
  }

  std::unique_ptr<support::Child> start_listen() {
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = {"listen"};
    launch.env["TAVRIN_AUDIO_FIXTURE"] = (dir.path() / "speech.wav").string();
    launch.env["NO_COLOR"] = "1";
    // The sound and desktop-settings libraries keep files of their own in these folders, which
    // are under the home folder by default.
    launch.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    launch.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
    launch.timeout = 60s;
    return std::make_unique<support::Child>(launch);
  }

  std::string event_log() const {
    std::ifstream in(data_file("logs") / "live.ndjson");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string process_log() const {
    std::ifstream in(data_file("logs") / "process.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  x11test::Xvfb server_;
};

TEST_F(ListenX11, HoldingTheShortcutDictatesIntoTheFocusedWindowAndTheTerminal) {
  auto [window, listen] = start_window_and_listen();
  if (HasFailure()) return;
  std::this_thread::sleep_for(700ms);  // the pre-roll fills

  ASSERT_EQ(x11test::run({"xdotool", "keydown", "F5"}), 0);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "F5"}), 0);

  ASSERT_TRUE(x11test::eventually([&] { return contains(listen->out_so_far(), "hello world\nsecond line\n"); }, 30s))
      << listen->err_so_far();
  EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste hello world"); }, 30s))
      << window->err_so_far() << process_log();

  listen->signal(SIGINT);
  // A sanitizer build's exit (its leak check) takes seconds on a loaded machine.
  const auto outcome = listen->wait(30s);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string log = event_log();
  EXPECT_TRUE(contains(log, R"("phase":"pasted")"));
  const auto last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_TRUE(contains(last, R"("state":"stopping")")) << last;
}

// The application a take is spoken into comes from the window the window manager marks active:
// its class names it in the event log and in the dictation history.
TEST_F(ListenX11, ATakeRecordsTheActiveWindowsApplication) {
  auto [window, listen] = start_window_and_listen({"--active", "Notes", "draft.txt - Notes"});
  if (HasFailure()) return;
  EXPECT_TRUE(x11test::eventually([&] { return contains(event_log(), R"("application":"Notes")"); }, 30s))
      << event_log();
  std::this_thread::sleep_for(700ms);  // the pre-roll fills

  ASSERT_EQ(x11test::run({"xdotool", "keydown", "F5"}), 0);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "F5"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste hello world"); }, 30s))
      << window->err_so_far() << process_log();

  listen->signal(SIGINT);
  const auto outcome = listen->wait(30s);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(occurrences(event_log(), R"("application":"Notes")"), 1U) << event_log();
  auto history = tavrin::history::History::open(tavrin::app_settings::kDefaultHistoryRetention);
  ASSERT_TRUE(history.has_value()) << history.error().alternate();
  const auto entries = (*history)->recent(5);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].application, "Notes");
}

// Settings written by another process while the loop runs (`tavrin settings set` with no app to
// answer writes the file) reach the running loop: a new dictation key takes over from the old one.
TEST_F(ListenX11, SettingsWrittenWhileListeningApplyToTheNextTake) {
  auto [window, listen] = start_window_and_listen();
  if (HasFailure()) return;

  auto settings = tavrin::app_settings::persistence::read_settings(data_file("settings.json"), {});
  ASSERT_TRUE(settings.has_value()) << settings.error().alternate();
  settings->dictation_hotkey.key = tavrin::app_settings::hotkeys::HotkeyKey{97, "F6"};
  ASSERT_TRUE(tavrin::app_settings::persistence::save_settings(*settings, data_file("settings.json")).has_value());
  ASSERT_TRUE(x11test::eventually([&] { return contains(process_log(), "applied settings changed on disk"); }, 30s))
      << process_log();
  std::this_thread::sleep_for(700ms);  // the tap moves its key grabs on its next tick; the pre-roll fills

  ASSERT_EQ(x11test::run({"xdotool", "keydown", "F6"}), 0);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "F6"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return contains(listen->out_so_far(), "hello world\nsecond line\n"); }, 30s))
      << listen->err_so_far() << process_log();

  listen->signal(SIGINT);
  const auto outcome = listen->wait(30s);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(occurrences(process_log(), "applied settings changed on disk"), 1U) << process_log();
}

// The meeting shortcut is Control, Alt and the key that types "v" on the current layout. After a
// switch to Dvorak, where "v" sits on the QWERTY "." key, the running loop builds its shortcuts
// anew: the new "v" key fires the shortcut (with no meeting yet, its paste reports that none is
// available) and the old one types into the window again.
TEST_F(ListenX11, ALayoutSwitchMovesTheLetterShortcutToTheNewKey) {
  const std::string no_meeting = "no meeting transcript is available";
  auto [window, listen] = start_window_and_listen();
  if (HasFailure()) return;

  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+alt+v"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return occurrences(event_log(), no_meeting) == 1; }, 30s)) << event_log();

  ASSERT_EQ(x11test::run({"setxkbmap", "us", "-variant", "dvorak"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return contains(process_log(), "keyboard layout changed"); }, 30s))
      << process_log();
  std::this_thread::sleep_for(500ms);  // the tap moves its key grabs on its next tick (100 ms)
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+alt+v"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return occurrences(event_log(), no_meeting) == 2; }, 30s)) << event_log();
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+alt+k"}), 0);  // the QWERTY "v" key
  EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "press k"); }, 30s)) << window->err_so_far();

  listen->signal(SIGINT);
  const auto outcome = listen->wait(30s);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(occurrences(event_log(), no_meeting), 2U) << "the old key no longer fires it";
  EXPECT_FALSE(contains(x11test::keys_only(window->err_so_far()), "press v")) << "the shortcut key is swallowed\n"
                                                                             << window->err_so_far();
  EXPECT_EQ(occurrences(process_log(), "keyboard layout changed"), 1U) << process_log();
}

}  // namespace
