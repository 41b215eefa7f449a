#include "microphone_activity/activity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "microphone_activity/names.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace tavrin::microphone_activity {
namespace {

TEST(MicrophoneActivity, CanonicalIds) {
  struct Row {
    const char* name;
    std::optional<std::string_view> other;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"Discord.exe", std::nullopt, "com.hnc.Discord"},
      {"DISCORD", std::nullopt, "com.hnc.Discord"},
      {"discord", std::nullopt, "com.hnc.Discord"},
      {"us.zoom.xos.extra", std::nullopt, "us.zoom.xos"},
      {"us.zoom.xosx", std::nullopt, std::nullopt},
      {"COM.APPLE.WEBKIT.GPU", "SAFARI Technology Preview", "com.apple.Safari"},
      {"com.apple.WebKit.GPU", std::nullopt, std::nullopt},
      {"com.apple.WebKit.GPU", "Mail", std::nullopt},
      {"firefox-esr", std::nullopt, "org.mozilla.firefox"},
      {"teams-for-linux", std::nullopt, "com.microsoft.teams2"},
      {"com.google.Chrome.helper", std::nullopt, "com.google.Chrome"},
      {".exe", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(canonical_app_id(row.name, row.other), row.expected) << row.name;
  EXPECT_TRUE(is_browser(std::string("com.apple.Safari")));
  EXPECT_FALSE(is_browser(std::string("com.apple.safari")));
  EXPECT_FALSE(is_browser(std::nullopt));
  EXPECT_TRUE(is_helper_process("com.google.Chrome.helper"));
  EXPECT_TRUE(is_helper_process("com.google.Chrome.helper.Renderer"));
  EXPECT_TRUE(is_helper_process("US.ZOOM.CPTHOST"));
  EXPECT_FALSE(is_helper_process(""));
  EXPECT_EQ(display_name_for("com.google.Chrome.helper", std::string("Helper")), "Google Chrome");
  EXPECT_EQ(display_name_for("org.mozilla.firefox", std::string("")), "Firefox");
  EXPECT_EQ(display_name_for("org.example.tool", std::string("")), "org.example.tool");
  EXPECT_EQ(display_name_for("org.example.tool", std::string("Tool")), "Tool");
}

struct FakeSystem final : System {
  std::optional<std::string> error;
  std::vector<AudioProcess> list;
  std::map<std::uint32_t, RunningApp> apps;
  std::map<std::uint32_t, std::uint32_t> parents;

  base::Result<std::vector<AudioProcess>> processes() override {
    if (error) return std::unexpected(base::Report(*error));
    return list;
  }
  std::optional<RunningApp> running_app(std::uint32_t pid) override {
    auto found = apps.find(pid);
    if (found == apps.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint32_t> parent_pid(std::uint32_t pid) override {
    auto found = parents.find(pid);
    if (found == parents.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::pair<std::uint32_t, RunningApp>> running_apps() override { return {apps.begin(), apps.end()}; }
  std::uint32_t own_pid() override { return 1; }
};

AudioProcess recording(std::uint32_t pid, std::optional<std::string> reported) {
  AudioProcess process;
  process.id = pid * 10;
  process.pid = pid;
  process.reported_id = std::move(reported);
  process.running_input = true;
  process.running_output = false;
  return process;
}

TEST(MicrophoneActivity, AppsUsingTheMicrophone) {
  FakeSystem system;
  system.apps[100] = {"com.google.Chrome", std::string("Google Chrome")};
  system.apps[101] = {"com.google.Chrome.helper", std::string("Google Chrome Helper")};
  system.apps[200] = {"us.zoom.xos", std::string("zoom.us")};
  system.apps[300] = {"org.example.recorder", std::string("")};
  system.parents[101] = 7;  // the helper's parent is no app
  system.list = {recording(101, "com.google.Chrome.helper"), recording(200, "us.zoom.xos"), recording(201, "us.zoom.xos"),
                 recording(300, "org.example.recorder"), recording(400, "com.apple.avconferenced")};
  system.apps[201] = {"us.zoom.xos", std::string("zoom.us")};
  auto users = apps_using_microphone(system);
  ASSERT_TRUE(users);
  EXPECT_EQ(*users, (std::vector<MicrophoneUser>{{"com.google.Chrome", "Google Chrome", 100},
                                                 {"org.example.recorder", "org.example.recorder", 300},
                                                 {"us.zoom.xos", "zoom.us", 200}}));
  // FaceTime's service counts only while FaceTime runs.
  system.apps[500] = {"com.apple.FaceTime", std::string("FaceTime")};
  users = apps_using_microphone(system);
  ASSERT_TRUE(users);
  EXPECT_EQ(users->front(), (MicrophoneUser{"com.apple.FaceTime", "FaceTime", 500}));

  // A helper whose parent is the app it belongs to.
  FakeSystem nested;
  nested.apps[10] = {"firefox", std::nullopt};
  nested.parents[11] = 10;
  nested.list = {recording(11, "firefox")};
  users = apps_using_microphone(nested);
  ASSERT_TRUE(users);
  EXPECT_EQ(*users, (std::vector<MicrophoneUser>{{"firefox", "Firefox", 10}}));

  system.error = "Connection refused";
  EXPECT_FALSE(apps_using_microphone(system));
}

TEST(MicrophoneActivity, PlaybackQueries) {
  FakeSystem system;
  auto firefox = recording(20, "firefox");
  firefox.running_input = false;
  firefox.running_output = true;
  auto chrome = recording(30, "chrome");
  chrome.running_input = false;
  auto unknown = recording(40, "chromium");
  unknown.running_input = false;
  unknown.running_output = std::nullopt;
  auto call = recording(50, "zoom");
  call.input_devices = {"mic-b", "mic-a", "mic-b"};
  system.list = {firefox, chrome, unknown, call};
  EXPECT_EQ(*browser_audio_processes(system, false), (std::vector<std::uint32_t>{200, 400}));
  EXPECT_EQ(*browser_audio_processes(system, true), (std::vector<std::uint32_t>{200, 300, 400}));
  EXPECT_TRUE(*is_app_playing_audio(system, "org.mozilla.firefox"));
  EXPECT_FALSE(*is_app_playing_audio(system, "com.google.Chrome"));
  EXPECT_EQ(*input_devices_of_app(system, "us.zoom.xos"), (std::vector<std::string>{"mic-b", "mic-a"}));
}

TEST(MicrophoneActivity, RecordingAppOnTheServer) {
  if (!support::PulseServer::available() || !support::find_program("parecord")) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer server;
  auto fifo = server.add_pipe_source("mic", "Mic");
  support::PipeWriter pipe(fifo);
  // A watcher sleeps on a bell the server's stream events ring: the recording shows at a ring,
  // with nobody asking in between.
  auto bell = std::make_shared<base::Doorbell>();
  ASSERT_TRUE(linux_system().ring_on_change(bell));
  support::Launch launch;
  launch.program = *support::find_program("parecord");
  launch.args = {"--device=mic", "/dev/null"};
  support::Child recorder(launch);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (!seen && bell->wait_until(until)) {
    auto users = apps_using_microphone();
    seen = users && !users->empty();
  }
  ASSERT_TRUE(seen) << "no ring of the bell came with the recording";
  auto users = apps_using_microphone();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1U);
  // parecord is pacat under another name: the binary is what the process table knows.
  EXPECT_TRUE(users->front().bundle_id == "pacat" || users->front().bundle_id == "parecord") << users->front().bundle_id;
  EXPECT_EQ(users->front().pid, static_cast<std::uint32_t>(recorder.pid()));
}

}  // namespace
}  // namespace tavrin::microphone_activity
