// Dictation in `tavrin app` with the microphone kept open (the default), on a sound server as
// the distribution installs it and no latency asked for in the environment: the server's own
// defaults, which hand a stream its audio seconds at a time unless it asks for less. The
// microphone is a pipe source written half a second at a time; the text lands in a GTK text view.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_standin.hpp"
#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSaid = "Dictated on the stock sound server.";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A microphone whose driver hands over half a second of a tone at a time, when its last sample
// is due; paused, it hears nothing (a suspended device queues nothing either).
class BurstMicrophone {
 public:
  explicit BurstMicrophone(const fs::path& fifo) : pipe_(fifo) {
    thread_ = std::jthread([this](std::stop_token stop) {
      const auto start = std::chrono::steady_clock::now();
      std::size_t written = 0;
      for (int piece = 1; !stop.stop_requested(); ++piece) {
        std::this_thread::sleep_until(start + piece * 500ms);
        std::vector<std::int16_t> samples(24000);
        for (auto& sample : samples) {
          sample = static_cast<std::int16_t>(
              std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * 440 * double(written) / 48000)));
          ++written;
        }
        if (!paused.load() && !pipe_.write(samples)) return;
      }
    });
  }
  std::atomic<bool> paused{false};

 private:
  support::PipeWriter pipe_;
  std::jthread thread_;
};

class DictationOnTheStockSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!display_.ok()) GTEST_SKIP() << display_.why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    support::Launch probe;
    probe.program = "/usr/bin/python3";
    probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
    probe.timeout = 30s;
    if (support::run(probe).status != 0) GTEST_SKIP() << "the GTK 3 Python bindings are not installed";
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    sound_.emplace(support::PulseServer::Config::stock);
    const auto fifo = sound_->add_pipe_source("desk_mic", "Desk microphone");
    sound_->set_default_source("desk_mic");
    microphone_.emplace(fifo);
    write_signed_in_account(data_.path());
    support::write_file(data_ / "onboarding-complete", "");
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "recording_audio_behavior": "do_nothing", "ui_language": "en"})");
    std::vector<nlohmann::json> replies(12, {{"status", 200}, {"json", {{"text", kSaid}}}});
    if (expire_sign_in_) replies = {{{"status", 401}}, {{"status", 401}}};
    standin_.script("POST", "/api/v1/speech-to-text", replies);

    support::Launch view;
    view.program = "/usr/bin/python3";
    view.args = {support::in_tree("tests/x11/programs/text_entry.py").string(), "view"};
    view.hold_stdin = true;
    view.env = {{"NO_AT_BRIDGE", "1"}, {"XDG_CACHE_HOME", (data_ / "cache").string()}};
    view_.emplace(view);
    ASSERT_TRUE(support::eventually([&] { return view_->out_so_far().find("ready") != std::string::npos; }, 30s))
        << view_->err_so_far();

    auto app = tavrin_launch(data_.path(), {"app", "--hidden"});
    app.env["TAVRIN_URL"] = standin_.url();
    app.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    app.env["DBUS_SESSION_BUS_ADDRESS"] = session_bus_;
    app.timeout = 600s;
    app_.emplace(app);
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 60s)) << app_->err_so_far();
    // Without a tray the app opens its window (it says so before its event loop runs), which
    // takes the keyboard focus once its first frame is ready: shown before the first dictation,
    // so that it takes it from no dictation.
    if (log_file("process.log").find("opening the window") != std::string::npos) {
      ASSERT_TRUE(support::eventually(
          [] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}) == 0; }, 60s))
          << log_file("process.log");
    }
  }

  void TearDown() override {
    if (app_) {
      app_->signal(SIGTERM);
      (void)app_->wait(30s);
    }
    if (view_) {
      view_->close_stdin();
      (void)view_->wait(30s);
    }
  }

  std::string log_file(const char* name) const {
    std::error_code missing;
    const auto file = data_ / "logs" / name;
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  }

  // Sends the text view one command and waits for its "ok"; what it printed before that.
  std::string command(const std::string& line) {
    const std::size_t from = view_->out_so_far().size();
    view_->write_stdin(line + "\n");
    std::string out;
    std::size_t done = std::string::npos;
    (void)support::eventually([&] {
      out = view_->out_so_far();
      done = out.find("ok\n", from);
      return done != std::string::npos;
    }, 30s);
    return done == std::string::npos ? std::string() : out.substr(from, done - from);
  }

  static std::string focused() {
    std::string out;
    (void)x11test::run({"xdotool", "getwindowfocus", "getwindowname"}, &out);
    return "focus: " + out;
  }

  // What the text view holds now.
  std::string view_text() {
    const std::string printed = command("get");
    return printed.starts_with("text ") ? printed.substr(5, printed.find('\n') - 5) : std::string();
  }

  // Holds the dictation shortcut (Alt alone) for `how_long` with the text view focused; `during`
  // runs while it is held.
  void dictate(std::chrono::milliseconds how_long, const std::function<void()>& during = {}) {
    // Without a tray the app opens its window, and no window manager hands the focus back.
    ASSERT_TRUE(support::eventually([&] {
      (void)command("focus");
      return focused().find("tavrin text entry") != std::string::npos;
    }, 30s)) << focused();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(x11test::run({"xdotool", "keydown", "Alt_L"}), 0);
    if (during) during();
    std::this_thread::sleep_until(start + how_long);
    ASSERT_EQ(x11test::run({"xdotool", "keyup", "Alt_L"}), 0);
  }

  std::size_t pasted() const { return occurrences(log_file("live.ndjson"), R"("phase":"pasted")"); }

  x11test::Xvfb display_;
  support::TempDir data_;
  // No latency asked for by the environment: the stream gets what it asks the server for.
  support::ScopedEnv no_latency_{"PULSE_LATENCY_MSEC", std::nullopt};
  std::optional<support::PulseServer> sound_;
  std::optional<BurstMicrophone> microphone_;
  support::CloudStandIn standin_;
  std::optional<support::Child> view_;
  std::optional<support::Child> app_;
  std::string session_bus_ = "disabled:";
  bool expire_sign_in_ = false;
};

// Ten dictations in a row each paste the stand-in's text; one of 4 s sends all 4 s; a source
// suspended for a second in the middle of one is said to have interrupted it.
TEST_F(DictationOnTheStockSoundServer, EveryDictationLandsAndOnlyARealGapInterruptsOne) {
  // The microphone is open, in short fragments, before the first press.
  ASSERT_TRUE(support::eventually([&] { return log_file("process.log").find("microphone stream connected") != std::string::npos; }, 60s))
      << log_file("process.log");
  const std::string log = log_file("process.log");
  const auto line = log.substr(log.find("microphone stream connected"));
  const auto latency = line.find("latency_ms=");
  ASSERT_NE(latency, std::string::npos) << line;
  EXPECT_LE(std::stoi(line.substr(latency + 11)), 50) << line.substr(0, line.find('\n'));
  std::this_thread::sleep_for(1500ms);  // the pre-roll fills

  for (std::size_t take = 1; take <= 10; ++take) {
    SCOPED_TRACE("dictation " + std::to_string(take));
    dictate(1500ms);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return pasted() >= take; }, 60s)) << log_file("live.ndjson");
    ASSERT_TRUE(support::eventually([&] { return occurrences(view_text(), kSaid) >= take; }, 30s))
        << view_text() << "\n" << focused() << view_->err_so_far() << log_file("process.log");
  }
  EXPECT_EQ(occurrences(log_file("live.ndjson"), "Microphone audio was interrupted"), 0U) << log_file("live.ndjson");

  // 4 s held: the request carries the 4 s (16 kHz, 16-bit mono WAV), not the part before a gap.
  dictate(4000ms);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return pasted() >= 11; }, 60s)) << log_file("live.ndjson");
  const auto requests = standin_.requests("POST", "/api/v1/speech-to-text");
  ASSERT_EQ(requests.size(), 11U);
  std::int64_t audio_bytes = -1;
  for (const auto& field : requests.back().value("multipart", nlohmann::json::array()))
    if (field["content_type"].is_string() && field["content_type"] == "audio/wav") audio_bytes = field["size"].get<std::int64_t>();
  ASSERT_GT(audio_bytes, 0) << requests.back().dump();
  EXPECT_GE(double(audio_bytes - 44) / 32000.0, 3.9);

  // The source suspended for a second while the shortcut is held: a real gap.
  dictate(5000ms, [&] {
    std::this_thread::sleep_for(1500ms);
    microphone_->paused = true;
    sound_->pactl({"suspend-source", "desk_mic", "1"});
    std::this_thread::sleep_for(1000ms);
    sound_->pactl({"suspend-source", "desk_mic", "0"});
    microphone_->paused = false;
  });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] { return log_file("live.ndjson").find("Microphone audio was interrupted for ") != std::string::npos; }, 30s))
      << log_file("live.ndjson");
}

// A private session bus with a stand-in for the desktop's notification server, and a sign-in the
// service no longer takes.
class FailureOnTheDesktop : public DictationOnTheStockSoundServer {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    support::Launch mock;
    mock.program = "/usr/bin/python3";
    mock.args = {"-m", "dbusmock", "--session", "-t", "notification_daemon", "-l", (calls_.path() / "calls").string()};
    mock.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    notifications_.emplace(mock);
    support::Launch ask;
    ask.program = "/usr/bin/dbus-send";
    ask.args = {"--bus=" + bus_->address(), "--print-reply", "--dest=org.freedesktop.Notifications",
                "/org/freedesktop/Notifications", "org.freedesktop.Notifications.GetServerInformation"};
    ask.timeout = 10s;
    if (!support::eventually([&] { return support::run(ask).status == 0; }, 30s))
      GTEST_SKIP() << "python3-dbusmock does not answer: " << notifications_->err_so_far();
    session_bus_ = bus_->address();
    expire_sign_in_ = true;
    DictationOnTheStockSoundServer::SetUp();
  }

  std::string calls() const {
    std::error_code missing;
    return fs::exists(calls_.path() / "calls", missing) ? support::read_file(calls_.path() / "calls") : std::string();
  }

  std::optional<support::DbusDaemon> bus_;
  support::TempDir calls_;
  std::optional<support::Child> notifications_;
};

// A sign-in that expires during a dictation, with the window hidden: the desktop shows it.
TEST_F(FailureOnTheDesktop, ASignInThatExpiresWhileTheWindowIsHiddenIsADesktopNotification) {
  auto hide = tavrin_launch(data_.path(), {"window", "hide"});
  hide.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
  ASSERT_TRUE(exited_cleanly(support::run(hide)));
  ASSERT_TRUE(support::eventually([&] { return log_file("process.log").find("microphone stream connected") != std::string::npos; }, 60s))
      << log_file("process.log");
  std::this_thread::sleep_for(1500ms);
  dictate(1500ms);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return calls().find("Notify") != std::string::npos; }, 60s))
      << log_file("live.ndjson") << log_file("process.log");
  const std::string call = calls().substr(calls().find("Notify"));
  EXPECT_NE(call.find("\"Tavrin\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"Dictation failed\""), std::string::npos) << call;
  EXPECT_NE(call.find("Your Tavrin sign-in expired. "), std::string::npos) << call;
}

}  // namespace
