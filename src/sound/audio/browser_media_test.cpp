#include "audio/browser_media.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <thread>
#include <deque>
#include <filesystem>

#include "base/log.hpp"
#include "support/dbus_daemon.hpp"
#include "support/mpris_player.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::audio::browser_media {
namespace {

// Levels in dBFS the tap hears, one per measurement; none for "no audio"; the last repeats.
struct ScriptedTap final : Tap {
  std::deque<std::optional<double>> levels;
  std::optional<float> peak(std::chrono::milliseconds) override {
    auto level = levels.front();
    if (levels.size() > 1) levels.pop_front();
    if (!level) return std::nullopt;
    return static_cast<float>(std::pow(10.0, *level / 20.0));
  }
};

struct FakeEars final : Ears {
  std::optional<std::vector<microphone_activity::MicrophoneUser>> users = std::vector<microphone_activity::MicrophoneUser>{};
  std::vector<std::uint32_t> all{1};
  std::vector<std::uint32_t> playing{1};
  std::deque<std::optional<double>> levels{-20.0};
  std::vector<int> commands;

  base::Result<std::vector<microphone_activity::MicrophoneUser>> apps_using_microphone() override {
    if (!users) return std::unexpected(base::Report("no sound server"));
    return *users;
  }
  base::Result<std::vector<std::uint32_t>> browser_processes(bool include_silent) override {
    return include_silent ? all : playing;
  }
  base::Result<std::unique_ptr<Tap>> tap(const std::vector<std::uint32_t>&) override {
    auto tap = std::make_unique<ScriptedTap>();
    tap->levels = levels;
    return std::unique_ptr<Tap>(std::move(tap));
  }
  bool send_media_command(int command) override {
    commands.push_back(command);
    return true;
  }
};

std::string last_message(const base::log::Capture& capture) {
  std::string out;
  for (const auto& event : capture.events())
    if (event.target == "tavrin::audio::browser_media") out = event.message;
  return out;
}

TEST(BrowserMedia, Pausing) {
  struct Row {
    const char* name;
    std::function<void(FakeEars&)> setup;
    bool paused;
    const char* message;
    std::vector<int> commands;
  };
  using L = std::deque<std::optional<double>>;
  const Row rows[] = {
      {"in a call", [](FakeEars& e) { e.users->push_back({"firefox", "Firefox", 9}); }, false,
       "left the browser alone: it is using the microphone", {}},
      {"activity unknown", [](FakeEars& e) { e.users.reset(); }, false, "left the browser alone: it is using the microphone", {}},
      {"nothing plays", [](FakeEars& e) { e.playing.clear(); }, false, "left the browser alone: cannot hear it", {}},
      // A float peak cannot hold 0.001 exactly; a hair below it stands for -60 dBFS.
      {"-60 is silent", [](FakeEars& e) { e.levels = L{-20.0, -60.0001}; }, false, "left the browser alone: it is silent", {}},
      {"falls silent", [](FakeEars& e) { e.levels = L{-20.0, -20.0, -20.0, -95.0, -80.0, -95.0, -95.0}; }, true,
       "paused the browser", {1}},
      {"keeps playing", [](FakeEars& e) { e.levels = L{-20.0, -20.0, -20.0, -95.0, -80.0, -95.0, -80.0, -95.0}; }, false,
       "sent pause but the browser still plays; it will not get play", {1}},
  };
  for (const auto& row : rows) {
    FakeEars ears;
    row.setup(ears);
    base::log::Capture capture;
    BrowserListener listener{&ears, false, nullptr, false};
    EXPECT_EQ(pause_browser(listener), row.paused) << row.name;
    EXPECT_EQ(last_message(capture), row.message) << row.name;
    EXPECT_EQ(ears.commands, row.commands) << row.name;
  }
}

TEST(BrowserMedia, Resuming) {
  struct Row {
    const char* name;
    std::function<void(FakeEars&)> setup;
    const char* message;
    std::vector<int> commands;
  };
  using L = std::deque<std::optional<double>>;
  const Row rows[] = {
      {"already plays", [](FakeEars& e) { e.levels = L{-20.0}; }, "the browser already plays again; sent no play", {}},
      {"plays after play", [](FakeEars& e) { e.levels = L{-95.0, -95.0, -20.0}; }, "resumed the browser", {0}},
      {"unheard and not idle", [](FakeEars& e) { e.levels = L{std::nullopt}; }, "cannot hear the browser; sent no play", {}},
      {"idle and unheard: pause again", [](FakeEars& e) {
         e.levels = L{std::nullopt};
         e.playing.clear();
       }, "the browser stayed silent after play; sent pause again", {0, 1}},
      {"heard quiet, then gone", [](FakeEars& e) { e.levels = L{-95.0, std::nullopt}; },
       "sent play but cannot hear the browser any more", {0}},
  };
  for (const auto& row : rows) {
    FakeEars ears;
    row.setup(ears);
    base::log::Capture capture;
    BrowserListener listener{&ears, true, nullptr, false};
    resume_browser(listener);
    EXPECT_EQ(last_message(capture), row.message) << row.name;
    EXPECT_EQ(ears.commands, row.commands) << row.name;
  }
}


// pacat under a browser's binary name stands for the browser: it plays a half-scale tone, or
// records from `record_from`.
struct FakeBrowser {
  support::TempDir dir;
  std::unique_ptr<support::Child> player;
  std::unique_ptr<support::Child> recorder;

  FakeBrowser() {
    std::filesystem::create_directories(dir / "play");
    std::filesystem::create_directories(dir / "record");
    std::filesystem::copy_file(*support::find_program("pacat"), dir / "play" / "firefox");
    std::filesystem::copy_file(*support::find_program("pacat"), dir / "record" / "firefox");
    std::vector<float> tone(48000 * 12);  // outlasts every test that plays it
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.5F * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * double(i) / 48000.0));
    support::write_file(dir / "tone.raw", std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * sizeof(float)));
  }
  void play() {
    support::Launch launch;
    launch.program = dir / "play" / "firefox";
    // Browsers ask for a short latency, and so the sink renders in short blocks.
    launch.args = {"--playback", "--latency-msec=20", "--format=float32le", "--rate=48000", "--channels=1",
                   (dir / "tone.raw").string()};
    player = std::make_unique<support::Child>(launch);
  }
  void record(const std::string& source) {
    support::Launch launch;
    launch.program = dir / "record" / "firefox";
    launch.args = {"--record", "--device=" + source, (dir / "heard.raw").string()};
    recorder = std::make_unique<support::Child>(launch);
  }
};

TEST(BrowserMedia, HearsABrowsersPlaybackOnTheServer) {
  if (!support::PulseServer::available() || !support::find_program("pacat")) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer server;
  FakeBrowser browser;
  browser.play();
  ASSERT_TRUE(support::eventually([&] {
    auto ids = system_ears().browser_processes(false);
    return ids && !ids->empty();
  }));
  BrowserListener listener{&system_ears(), false, nullptr, false};
  std::optional<double> level;
  ASSERT_TRUE(support::eventually([&] {
    level = browser_level(listener, std::chrono::milliseconds(100));
    return level && *level > -60.0;
  }, std::chrono::milliseconds(6000)));
  EXPECT_NEAR(*level, -6.0, 1.5);  // a half-scale tone
}

TEST(BrowserMedia, BrowserInACallIsLeftAloneOnTheServer) {
  if (!support::PulseServer::available() || !support::find_program("pacat")) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer server;
  support::PipeWriter mic(server.add_pipe_source("mic", "Mic"));
  FakeBrowser browser;
  browser.play();
  browser.record("mic");
  ASSERT_TRUE(support::eventually([&] {
    auto users = system_ears().apps_using_microphone();
    return users && !users->empty();
  }));
  base::log::Capture capture;
  BrowserListener listener{&system_ears(), false, nullptr, false};
  EXPECT_FALSE(pause_browser(listener));
  EXPECT_EQ(last_message(capture), "left the browser alone: it is using the microphone");
  EXPECT_FALSE(listener.tried);  // not even listened to
}

// The browser's MPRIS player stops and restarts its playback: a stopped process plays silence.
TEST(BrowserMedia, PausesAndResumesAPlayingBrowserOnTheServer) {
  if (!support::PulseServer::available() || !support::find_program("pacat") || !support::DbusDaemon::available())
    GTEST_SKIP() << "pulseaudio or dbus-daemon is not installed";
  support::PulseServer server;
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::MprisPlayer mpris(daemon.address(), "firefox.instance_1_7");
  FakeBrowser browser;
  browser.play();
  std::jthread obey([&](std::stop_token stop) {
    int pauses = 0, plays = 0;
    while (!stop.stop_requested()) {
      if (mpris.pauses() > pauses) {
        pauses = mpris.pauses();
        browser.player->signal(SIGSTOP);
      }
      if (mpris.plays() > plays) {
        plays = mpris.plays();
        browser.player->signal(SIGCONT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(support::eventually([&] {
    BrowserListener probe{&system_ears(), false, nullptr, false};
    auto level = browser_level(probe, std::chrono::milliseconds(100));
    return level && *level > -60.0;
  }, std::chrono::milliseconds(6000)));
  base::log::Capture capture;
  BrowserListener pausing{&system_ears(), false, nullptr, false};
  EXPECT_TRUE(pause_browser(pausing)) << last_message(capture);
  EXPECT_EQ(mpris.pauses(), 1);
  BrowserListener resuming{&system_ears(), true, nullptr, false};
  resume_browser(resuming);
  EXPECT_EQ(last_message(capture), "resumed the browser");
  EXPECT_EQ(mpris.plays(), 1);
}

TEST(BrowserMedia, CommandsReachOnlyTheBrowsersPlayers) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::MprisPlayer browser(daemon.address(), "firefox.instance_1_42"), music(daemon.address(), "vlc");
  EXPECT_TRUE(system_ears().send_media_command(1));
  EXPECT_EQ(browser.status(), "Paused");
  EXPECT_EQ(music.pauses(), 0);
  EXPECT_TRUE(system_ears().send_media_command(0));
  EXPECT_EQ(browser.plays(), 1);

  bus.set("unix:path=" + (std::filesystem::temp_directory_path() / "tavrin-no-bus").string());
  base::log::Capture capture;
  EXPECT_FALSE(system_ears().send_media_command(1));
  EXPECT_EQ(capture.find("MPRIS is not available").size(), 1U);
}

}  // namespace
}  // namespace tavrin::audio::browser_media
