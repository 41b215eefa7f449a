// Recordings of a real X server through capture_core's X11 backing: the grabbed streams, their
// H.264 MP4s (checked with ffprobe and decoded with ffmpeg), the manifest, the pointer drawn in,
// windows left out, and a recorded window that closes while it is recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture_core/native.hpp"
#include "capture_core/platform.hpp"
#include "platform/x11_screen.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using capture_core::Display;
using capture_core::Region;
using capture_core::Window;
using capture_core::manifest::CapturePlan;
using Pixel = std::array<std::uint8_t, 3>;
constexpr Pixel red{255, 0, 0}, blue{0, 0, 255};

struct Probe {
  std::string codec;
  int width = 0;
  int height = 0;
  double duration = 0;  // seconds
  int audio_streams = 0;
};

Probe probe(const std::filesystem::path& video) {
  std::string out;
  x11test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration",
                "-of", "json", video.string()},
               &out);
  Probe result;
  const auto json = nlohmann::json::parse(out.empty() ? "{}" : out);
  for (const auto& stream : json.value("streams", nlohmann::json::array())) {
    if (stream.value("codec_type", "") == "audio") {
      ++result.audio_streams;
      continue;
    }
    result.codec = stream.value("codec_name", "");
    result.width = stream.value("width", 0);
    result.height = stream.value("height", 0);
  }
  if (json.contains("format")) result.duration = std::stod(json["format"].value("duration", "0"));
  return result;
}

// What ffmpeg says while decoding the whole video: nothing when it is sound.
std::string decode_messages(const std::filesystem::path& video) {
  std::string out;
  support::Launch launch;
  launch.program = x11test::find_program("ffmpeg");
  launch.args = {"-v", "error", "-i", video.string(), "-f", "null", "-"};
  const auto outcome = support::run(launch);
  return outcome.status == 0 ? outcome.err : "ffmpeg failed: " + outcome.err;
}

// The pixel at (x, y) of the frame shown at `seconds`.
Pixel frame_pixel(const std::filesystem::path& video, double seconds, int width, int x, int y) {
  support::Launch launch;
  launch.program = x11test::find_program("ffmpeg");
  // The recording keeps only changed frames: the fps filter repeats them, so that every time shows one.
  launch.args = {"-v", "error", "-i", video.string(), "-vf", "fps=30", "-ss", std::to_string(seconds),
                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  const auto outcome = support::run(launch);
  const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  if (outcome.out.size() < at + 3) return {};
  return {std::uint8_t(outcome.out[at]), std::uint8_t(outcome.out[at + 1]), std::uint8_t(outcome.out[at + 2])};
}

// Encoding blurs colours a little: near is close enough.
bool near(const Pixel& a, const Pixel& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 40) return false;
  return true;
}

class ScreenRecordingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!x11test::have("ffmpeg") || !x11test::have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  }

  void start_window_manager() {
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    ASSERT_FALSE(wm.program.empty()) << "openbox is not installed";
    openbox_ = std::make_unique<support::Child>(wm);
  }

  // A window of the given colour and title, app "Editor", listed by openbox; its id, or 0.
  std::uint32_t open_window(const std::string& title, const std::string& colour, unsigned width, unsigned height) {
    support::Launch launch;
    launch.program = support::built(KEY_WINDOW_EXE);
    launch.args = {"--size", std::to_string(width), std::to_string(height), colour, "--active", "Editor", title};
    windows_.push_back(std::make_unique<support::Child>(launch));
    auto& child = *windows_.back();
    if (!x11test::eventually([&] { return child.err_so_far().find("ready") != std::string::npos; }, 30s)) return 0;
    std::uint32_t id = 0;
    x11test::eventually([&] {
      auto content = platform_->shareable_content();
      if (!content) return false;
      for (const auto& window : content->windows)
        if (window.title == title) id = window.id;
      return id != 0;
    }, 30s);
    return id;
  }

  capture_core::platform::WindowInfo window_info(std::uint32_t id) {
    auto content = platform_->shareable_content();
    const auto* window = content ? content->window(id) : nullptr;
    return window ? *window : capture_core::platform::WindowInfo{};
  }

  CapturePlan plan(std::vector<capture_core::manifest::SourceRequest> sources, std::vector<std::string> videos) {
    CapturePlan plan;
    plan.sources = std::move(sources);
    plan.folder = folder_.path();
    plan.files.videos = std::move(videos);
    plan.frame_rate = 30;
    return plan;
  }

  // Records for `length`, running `during` at the given offsets; the finished manifest as JSON.
  nlohmann::json record(CapturePlan plan, std::chrono::milliseconds length,
                        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> during = {}) {
    capture_core::native::Recorder recorder(platform_);
    auto recording = recorder.start(std::move(plan));
    EXPECT_TRUE(recording) << recording.error().text();
    if (!recording) return {};
    const auto begun = std::chrono::steady_clock::now();
    for (auto& [at, step] : during) {
      std::this_thread::sleep_until(begun + at);
      step();
    }
    std::this_thread::sleep_until(begun + length);
    auto finished = recording->stop().wait();
    EXPECT_TRUE(finished) << finished.error().text();
    return nlohmann::json::parse(support::read_file(folder_ / "capture.json"));
  }

  x11test::Xvfb server_{{"-screen", "0", "1440x900x24"}};
  support::TempDir folder_;
  std::unique_ptr<support::Child> openbox_;
  std::vector<std::unique_ptr<support::Child>> windows_;
  std::shared_ptr<capture_core::platform::Platform> platform_ = capture_core::platform::linux_platform();
};

TEST_F(ScreenRecordingX11, ADisplayRecordsItsVideoManifestAndPointerAndHoldsTheStillEnd) {
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "10", "10"}), 0);
  auto request = plan({{std::nullopt, Display{1}}}, {"recording.mp4"});
  request.files.cursor = "cursor.json";
  const auto json = record(std::move(request), 3000ms,
                           {{400ms, [] { x11test::run({"xdotool", "mousemove", "200", "200"}); }}});
  ASSERT_EQ(json["sources"].size(), 1u);
  const auto& source = json["sources"][0];
  EXPECT_EQ(source["source"], (nlohmann::json{{"kind", "display"}, {"id", 1}}));
  const auto duration = source["duration_ms"].get<int>();
  EXPECT_NEAR(duration, 3000, 300);
  EXPECT_EQ(source["width"], 1440);
  EXPECT_EQ(source["height"], 900);
  EXPECT_EQ(source["scale"], 1.0);
  EXPECT_EQ(source["frame"], (nlohmann::json{{"x", 0.0}, {"y", 0.0}, {"width", 1440.0}, {"height", 900.0}}));
  EXPECT_EQ(source["audio_tracks"], nlohmann::json::array());
  EXPECT_FALSE(source.contains("error")) << source;
  ASSERT_EQ(json["files"].size(), 2u) << json["files"];
  EXPECT_EQ(json["files"][0]["kind"]["type"], "video");
  EXPECT_EQ(json["files"][0]["kind"]["source"], 0);
  EXPECT_TRUE(json["files"][0].contains("start_ns"));
  EXPECT_EQ(json["files"][1].value("name", ""), "cursor.json") << json["files"][1];
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".capture.json.tmp"));

  const auto video = folder_ / "recording.mp4";
  const auto probed = probe(video);
  EXPECT_EQ(probed.codec, "h264");
  EXPECT_EQ(std::pair(probed.width, probed.height), std::pair(1440, 900));
  EXPECT_EQ(probed.audio_streams, 0);
  EXPECT_EQ(decode_messages(video), "");
  // The screen stood still after the move; the held final frame keeps the video as long as the
  // recording.
  EXPECT_NEAR(probed.duration * 1000, duration, 50);

  const auto cursor = nlohmann::json::parse(support::read_file(folder_ / "cursor.json"));
  ASSERT_EQ(cursor["sources"].size(), 1u);
  EXPECT_EQ(cursor["sources"][0]["diagnostics"]["click_status"], "not_requested");
  const auto& telemetry = cursor["sources"][0]["telemetry"];
  bool moved = false;
  for (const auto& position : telemetry["positions"]) {
    EXPECT_GE(position["x"].get<double>(), 0);
    EXPECT_LE(position["x"].get<double>(), 1'000'000);
    EXPECT_GE(position["y"].get<double>(), 0);
    EXPECT_LE(position["y"].get<double>(), 1'000'000);
    moved = moved || (position["x"] == 138889 && position["y"] == 222222);
  }
  EXPECT_TRUE(moved) << telemetry["positions"].dump().substr(0, 2000);
  // The drawn pointer stands at (200, 200) in the later frames; far from it the root is red.
  EXPECT_TRUE(near(frame_pixel(video, 2.0, 1440, 600, 600), red));
  EXPECT_FALSE(near(frame_pixel(video, 2.0, 1440, 201, 202), red));
}

}  // namespace
