// Recordings of a real X server through capture_core's X11 backing: the grabbed streams, their
// H.264 MP4s (checked with ffprobe and decoded with ffmpeg), the manifest, the pointer drawn in,
// windows left out, and a recorded window that closes while it is recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <future>
#include <thread>

#include <map>

#include "capture_core/external_audio.hpp"
#include "capture_core/frames.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform.hpp"
#include "capture_windows.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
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
  int audio_streams = 0;  // AAC, 48 kHz stereo
};

Probe probe(const std::filesystem::path& video) {
  std::string out;
  x11test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,channels:format=duration",
                "-of", "json", video.string()},
               &out);
  Probe result;
  const auto json = nlohmann::json::parse(out.empty() ? "{}" : out);
  for (const auto& stream : json.value("streams", nlohmann::json::array())) {
    if (stream.value("codec_type", "") == "audio") {
      if (stream.value("codec_name", "") == "aac" && stream.value("sample_rate", "") == "48000" &&
          stream.value("channels", 0) == 2)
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
  // The encoder keeps the file's own time base: at the default, 1/frame rate, two kept frames closer
  // than a frame apart collide at the null muxer, which calls that an error of the file.
  launch.args = {"-v", "error", "-i", video.string(), "-enc_time_base", "-1", "-f", "null", "-"};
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
  if (outcome.out.size() < at + 3) {
    support::Launch frames;
    frames.program = x11test::find_program("ffprobe");
    frames.args = {"-v", "error", "-show_entries", "packet=pts_time", "-of", "csv", video.string()};
    ADD_FAILURE() << "no frame at " << seconds << " s of " << video << " (status " << outcome.status << "): " << outcome.err
                  << support::run(frames).out << support::read_file(video.parent_path() / "capture.json");
    return {};
  }
  return {std::uint8_t(outcome.out[at]), std::uint8_t(outcome.out[at + 1]), std::uint8_t(outcome.out[at + 2])};
}

// The middle of a source's file, in seconds of the file. A busy machine can bring a source's first
// frame well after the recording started, so a file may be far shorter than the recording: a
// time read at a fixed offset could lie past its end.
double middle_of(const nlohmann::json& manifest, std::size_t source = 0) {
  return manifest["sources"][source]["duration_ms"].get<double>() / 2000;
}

// A source's file runs from its first frame, which a busy machine can bring late, to the stop.
void expect_recorded_for(const nlohmann::json& manifest, double ms) {
  const auto& source = manifest["sources"][0];
  const double duration = source["duration_ms"].get<double>();
  const double lead = (source["start_ns"].get<double>() - manifest["anchor_ns"].get<double>()) / 1e6;
  EXPECT_LE(duration, ms + 300) << manifest;
  EXPECT_GE(duration + lead, ms - 300) << manifest;
}

std::string rgb(const Pixel& pixel) {
  return std::to_string(pixel[0]) + " " + std::to_string(pixel[1]) + " " + std::to_string(pixel[2]);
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
    openbox_ = capture_windows::start_window_manager();
    ASSERT_TRUE(openbox_) << "openbox is not installed";
  }

  // A window of the given colour and title, app "Editor", listed by openbox; its id, or 0.
  std::uint32_t open_window(const std::string& title, const std::string& colour, unsigned width, unsigned height) {
    return capture_windows::open_listed(windows_, *platform_, title, colour, width, height);
  }

  capture_core::platform::WindowInfo window_info(std::uint32_t id) {
    auto content = platform_->shareable_content();
    const auto* window = content ? content->window(id) : nullptr;
    return window ? *window : capture_core::platform::WindowInfo{};
  }

  // A plan into the folder `name` of the test's scratch folder ("" for the folder itself).
  CapturePlan plan(std::vector<capture_core::manifest::SourceRequest> sources, std::vector<std::string> videos,
                   const std::string& name = "") {
    CapturePlan plan;
    plan.sources = std::move(sources);
    plan.folder = name.empty() ? folder_.path() : folder_ / name;
    std::filesystem::create_directories(plan.folder);
    plan.files.videos = std::move(videos);
    plan.frame_rate = 30;
    return plan;
  }

  // Records for `length`, running `during` at the given offsets; the finished manifest as JSON.
  nlohmann::json record(CapturePlan plan, std::chrono::milliseconds length,
                        std::vector<std::pair<std::chrono::milliseconds, std::function<void(capture_core::session::Recording&)>>> during = {}) {
    capture_core::native::Recorder recorder(platform_);
    const auto folder = plan.folder;
    auto recording = recorder.start(std::move(plan));
    EXPECT_TRUE(recording) << recording.error().text();
    if (!recording) return {};
    const auto begun = std::chrono::steady_clock::now();
    for (auto& [at, step] : during) {
      std::this_thread::sleep_until(begun + at);
      step(*recording);
    }
    std::this_thread::sleep_until(begun + length);
    auto finished = recording->stop().wait();
    EXPECT_TRUE(finished) << finished.error().text();
    return nlohmann::json::parse(support::read_file(folder / "capture.json"));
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
                           {{400ms, [](auto&) { x11test::run({"xdotool", "mousemove", "200", "200"}); }}});
  ASSERT_EQ(json["sources"].size(), 1u);
  const auto& source = json["sources"][0];
  EXPECT_EQ(source["source"], (nlohmann::json{{"kind", "display"}, {"id", 1}}));
  const auto duration = source["duration_ms"].get<double>();
  expect_recorded_for(json, 3000);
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
  // The drawn pointer stands at (200, 200) in the later frames (the file's middle is at least 1.5 s
  // into the recording); far from it the root is red.
  EXPECT_TRUE(near(frame_pixel(video, middle_of(json), 1440, 600, 600), red));
  EXPECT_FALSE(near(frame_pixel(video, middle_of(json), 1440, 201, 202), red));
}

TEST_F(ScreenRecordingX11, SampledFramesComeOnceAnIntervalScaledToTheMaximumWidth) {
  auto [tx, rx] = base::channel<capture_core::frames::SampledFrame>(64);
  auto request = plan({{std::nullopt, Display{1}}}, {"recording.mp4"});
  request.frames = capture_core::frames::FrameRequest{std::move(tx), {0, 250'000'000},
                                                      std::make_shared<std::atomic<std::uint64_t>>(0), 320};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void(capture_core::session::Recording&)>>> moves;
  for (int step = 0; step < 20; ++step)
    moves.emplace_back(std::chrono::milliseconds(100 * step), [step](auto&) {
      x11test::run({"xdotool", "mousemove", std::to_string(10 + 9 * step), "20"});
    });
  record(std::move(request), 2000ms, std::move(moves));
  std::vector<capture_core::frames::SampledFrame> frames;
  while (auto frame = rx.try_recv()) frames.push_back(std::move(*frame));
  EXPECT_GE(frames.size(), 6u);
  EXPECT_LE(frames.size(), 9u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.source, 0u);
    ASSERT_EQ(std::pair(frame.width, frame.height), std::pair(320u, 200u));
    ASSERT_EQ(frame.pixels.size(), 320u * 200u * 4u);
    // Far from the pointer the root shows through, red in RGBA order.
    const auto* pixel = frame.pixels.data() + (150 * 320 + 300) * 4;
    EXPECT_TRUE(near({pixel[0], pixel[1], pixel[2]}, red)) << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
  }
  for (std::size_t k = 1; k < frames.size(); ++k) EXPECT_GT(frames[k].host_time, frames[k - 1].host_time);
}

TEST_F(ScreenRecordingX11, AWindowRecordsItsOwnPixelsAndStillFinishesWhenItCloses) {
  start_window_manager();
  const auto notes = open_window("Notes", "0000ff", 300, 200);
  ASSERT_NE(notes, 0u);
  const auto cover = open_window("Cover", "00ff00", 600, 400);
  ASSERT_NE(cover, 0u);
  const auto frame = window_info(notes).frame;
  ASSERT_EQ(x11test::run({"xdotool", "windowmove", "--sync", std::to_string(cover), std::to_string(int(frame.x) - 50),
                          std::to_string(int(frame.y) - 50)}),
            0);
  const auto json = record(plan({{160, Window{notes}}}, {"notes.mp4"}), 3000ms,
                           {{1000ms, [&](auto&) { windows_[0].reset(); }}});
  ASSERT_EQ(json["sources"].size(), 1u);
  const auto& source = json["sources"][0];
  EXPECT_EQ(source["label"], "Editor \u2014 Notes");
  EXPECT_EQ(std::pair(source["width"].get<int>(), source["height"].get<int>()), std::pair(160, 106));
  // The closed window stopped the stream, but its file was finished: no error.
  EXPECT_FALSE(source.contains("error")) << source;
  expect_recorded_for(json, 3000);
  const auto video = folder_ / "notes.mp4";
  const auto probed = probe(video);
  EXPECT_EQ(std::pair(probed.width, probed.height), std::pair(160, 106));
  EXPECT_EQ(decode_messages(video), "");
  EXPECT_NEAR(probed.duration * 1000, source["duration_ms"].get<double>(), 50);
  // The cover stands over the window's middle, yet the frames show the window's own blue (the
  // file ends when the window closes, so its middle comes before that).
  EXPECT_TRUE(near(frame_pixel(video, middle_of(json), 160, 20, 20), blue));
}

// A window whose program never set _NET_WM_PID still names its process, through X-Resource.
TEST_F(ScreenRecordingX11, AWindowWithoutItsPidPropertyIsOwnedThroughXResource) {
  start_window_manager();
  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  launch.args = {"--size", "120", "80", "00ff00"};  // no --active: no class, title or pid property
  support::Child child(launch);
  ASSERT_TRUE(x11test::eventually([&] { return child.err_so_far().find("ready") != std::string::npos; }, 30s));
  std::optional<std::int32_t> owner;
  EXPECT_TRUE(x11test::eventually([&] {
    auto content = platform_->shareable_content();
    if (!content) return false;
    for (const auto& window : content->windows)
      if (window.frame.width == 120 && window.frame.height == 80) owner = window.pid;
    return owner.has_value();
  }, 30s));
  EXPECT_EQ(owner, std::optional<std::int32_t>(child.pid()));
}

// A monitor removed while recorded stops its stream; the file is still finished and plays.
TEST_F(ScreenRecordingX11, ARemovedMonitorEndsItsStreamAndTheFileStillPlays) {
  ASSERT_EQ(x11test::run({"xrandr", "--setmonitor", "second", "720/190x900/238+720+0", "none"}), 0);
  std::uint32_t second = 0;
  ASSERT_TRUE(x11test::eventually([&] {
    auto content = platform_->shareable_content();
    if (content)
      for (const auto& display : content->displays)
        if (display.frame == capture_core::Rect{720, 0, 720, 900}) second = display.id;
    return second != 0;
  }, 30s));
  // A bare stream of the same monitor hears why it stopped.
  auto stopped = std::make_shared<std::promise<std::string>>();
  auto why = stopped->get_future();
  capture_core::platform::ContentFilter filter;
  filter.target = second;
  capture_core::platform::StreamConfig config;
  config.width = 720, config.height = 900, config.frame_rate = 30;
  auto stream = platform_->create_stream(filter, config, [stopped](std::string text) { stopped->set_value(text); });
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE((*stream)->start_capture());
  const auto json = record(plan({{std::nullopt, Display{second}}}, {"second.mp4"}), 3000ms,
                           {{1000ms, [](auto&) { x11test::run({"xrandr", "--delmonitor", "second"}); }}});
  ASSERT_EQ(why.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(why.get(), "the monitor was removed");
  EXPECT_TRUE((*stream)->stop_capture());
  ASSERT_EQ(json["sources"].size(), 1u);
  EXPECT_FALSE(json["sources"][0].contains("error")) << json["sources"][0];
  EXPECT_EQ(json["sources"][0]["width"], 720);
  const auto probed = probe(folder_ / "second.mp4");
  EXPECT_EQ(std::pair(probed.width, probed.height), std::pair(720, 900));
  EXPECT_EQ(decode_messages(folder_ / "second.mp4"), "");
}

TEST_F(ScreenRecordingX11, TwoSourcesRecordADisplayAndAClampedRegion) {
  const auto json = record(plan({{std::nullopt, Display{1}}, {std::nullopt, Region{1, {-100, -50, 300, 200}}}},
                                {"display.mp4", "region.mp4"}),
                           1500ms);
  ASSERT_EQ(json["sources"].size(), 2u);
  const auto& region = json["sources"][1];
  EXPECT_EQ(std::pair(region["width"].get<int>(), region["height"].get<int>()), std::pair(200, 150));
  EXPECT_EQ(region["frame"], (nlohmann::json{{"x", 0.0}, {"y", 0.0}, {"width", 200.0}, {"height", 150.0}}));
  ASSERT_GE(json["files"].size(), 2u);
  EXPECT_EQ(json["files"][1]["kind"], (nlohmann::json{{"type", "video"}, {"source", 1}}));
  const auto probed = probe(folder_ / "region.mp4");
  EXPECT_EQ(std::pair(probed.width, probed.height), std::pair(200, 150));
  EXPECT_EQ(decode_messages(folder_ / "region.mp4"), "");
  EXPECT_TRUE(near(frame_pixel(folder_ / "region.mp4", middle_of(json, 1), 200, 100, 100), red));
}

// Only source 0 records audio: the system audio first, then the microphone, each its AAC track.
TEST_F(ScreenRecordingX11, SourceZeroCarriesTheSystemAudioAndMicrophoneTracks) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer sound;
  sound.add_null_sink("speakers", "Speakers");
  sound.set_default_sink("speakers");
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone");
  std::jthread speaking([fifo](std::stop_token stop) {
    support::PipeWriter writer(fifo);
    const std::vector<std::int16_t> tone(480, 3000);
    while (!stop.stop_requested() && writer.write(tone)) std::this_thread::sleep_for(10ms);
  });
  auto request = plan({{std::nullopt, Display{1}}, {std::nullopt, Region{1, {0, 0, 200, 200}}}}, {"a.mp4", "b.mp4"});
  request.system_audio = true;
  request.microphone = capture_core::manifest::MicrophoneDevice{"desk_mic", {}};
  const auto json = record(std::move(request), 2000ms);
  speaking.request_stop();
  ASSERT_EQ(json["sources"].size(), 2u);
  EXPECT_EQ(json["sources"][0]["audio_tracks"], (nlohmann::json{"system_audio", "microphone"}));
  EXPECT_EQ(json["sources"][1]["audio_tracks"], nlohmann::json::array());
  EXPECT_FALSE(json["sources"][0].contains("error")) << json["sources"][0];
  EXPECT_EQ(probe(folder_ / "a.mp4").audio_streams, 2);
  EXPECT_EQ(probe(folder_ / "b.mp4").audio_streams, 0);
  EXPECT_EQ(decode_messages(folder_ / "a.mp4"), "");
}

// A tone played to the default output during the recording becomes the system audio's M4A.
TEST_F(ScreenRecordingX11, TheSystemAudioFileHoldsWhatWasPlayedAsStereoAacAt48kHz) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  if (!x11test::have("sox") || !x11test::have("paplay")) GTEST_SKIP() << "sox or paplay is not installed";
  support::PulseServer sound;
  sound.add_null_sink("speakers", "Speakers");
  sound.set_default_sink("speakers");
  support::TempDir scratch;
  const auto tone = scratch / "tone.wav";
  ASSERT_EQ(x11test::run({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "3", "sine", "440"}), 0);
  auto request = plan({{std::nullopt, Display{1}}}, {"recording.mp4"});
  request.system_audio = true;
  request.files.system_audio = "system.m4a";
  std::unique_ptr<support::Child> playing;
  const auto json = record(std::move(request), 3000ms, {{200ms, [&](auto&) {
                                                            support::Launch launch;
                                                            launch.program = x11test::find_program("paplay");
                                                            launch.args = {tone.string()};
                                                            playing = std::make_unique<support::Child>(launch);
                                                          }}});
  ASSERT_TRUE(json.contains("files")) << json;
  const auto listed = std::find_if(json["files"].begin(), json["files"].end(),
                                   [](const auto& file) { return file.value("name", "") == "system.m4a"; });
  ASSERT_NE(listed, json["files"].end()) << json["files"];
  EXPECT_EQ((*listed)["kind"], (nlohmann::json{{"type", "system_audio"}}));
  EXPECT_TRUE(listed->contains("start_ns"));
  const auto probed = probe(folder_ / "system.m4a");
  EXPECT_EQ(probed.audio_streams, 1);
  EXPECT_GT(probed.duration, 0.0) << json.dump();
  EXPECT_LE(probed.duration * 1000, json["sources"][0]["duration_ms"].get<double>() + 50);
}

// The application's microphone audio in a WAV of its own, heard from a PulseAudio microphone:
// one second of tone, then a stalled device; the file ends exactly at the stop, with the silence
// after the tone as its one gap.
TEST_F(ScreenRecordingX11, TheExternalMicrophoneWavEndsAtTheStopWithItsSilenceAsAGap) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  if (!x11test::have("sox")) GTEST_SKIP() << "sox is not installed";
  support::PulseServer sound;
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone");
  auto request = plan({{std::nullopt, Display{1}}}, {"recording.mp4"});
  request.microphone = capture_core::manifest::ExternalAudioConfig{};
  request.files.microphone = "mic.wav";
  capture_core::native::Recorder recorder(platform_);
  auto recording = recorder.start(std::move(request));
  ASSERT_TRUE(recording) << recording.error().text();
  auto feed = recording->external_audio();
  ASSERT_TRUE(feed);
  using capture_core::time::HostTime;
  const std::uint64_t anchor = feed->anchor().ticks();
  auto microphone = capture_core::external_audio::PulseMicrophone::open("desk_mic", feed);
  ASSERT_TRUE(microphone) << microphone.error().alternate();
  std::jthread speaking([fifo](std::stop_token stop) {
    support::PipeWriter writer(fifo);
    const auto begun = std::chrono::steady_clock::now();
    for (int block = 1; block <= 100 && !stop.stop_requested(); ++block) {
      std::vector<std::int16_t> tone(480);
      for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(12000 * std::sin(double(block * 480 + int(i)) * 0.0576));
      if (!writer.write(tone)) return;
      std::this_thread::sleep_until(begun + block * 10ms);
    }
    // The device stalls: its writing end stays open, and nothing more comes.
    while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
  });
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 4000ms);
  const std::uint64_t before = HostTime::now().ticks();
  auto finishing = recording->stop();
  const std::uint64_t after = HostTime::now().ticks();
  auto finished = std::move(finishing).wait();
  speaking.request_stop();
  microphone->reset();
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_TRUE(finished->problems.empty()) << finished->problems.front();
  const auto json = nlohmann::json::parse(support::read_file(folder_ / "capture.json"));
  const auto listed = std::find_if(json["files"].begin(), json["files"].end(),
                                   [](const auto& file) { return file.value("name", "") == "mic.wav"; });
  ASSERT_NE(listed, json["files"].end()) << json["files"];
  EXPECT_EQ((*listed)["kind"], (nlohmann::json{{"type", "microphone"}, {"sample_rate", 48000}}));
  // A busy machine may start the tone late or stall it for a moment: every gap before the last,
  // the stalled device's, is short.
  const auto& gaps = json["audio_gaps"];
  ASSERT_FALSE(gaps.empty()) << gaps;
  for (std::size_t i = 0; i + 1 < gaps.size(); ++i) {
    EXPECT_LT(gaps[i]["end_ns"].get<double>() - gaps[i]["start_ns"].get<double>(), 0.5e9) << gaps;
  }
  const double gap_s = (gaps.back()["end_ns"].get<double>() - gaps.back()["start_ns"].get<double>()) / 1e9;
  EXPECT_NEAR(gap_s, 3.0, 0.3);

  std::string info;
  ASSERT_EQ(x11test::run({"soxi", "-s", (folder_ / "mic.wav").string()}, &info), 0);
  const std::uint64_t samples = std::stoull(info);
  EXPECT_GE(samples, (before - anchor) * 48'000 / 1'000'000'000);
  EXPECT_LE(samples, (after - anchor) * 48'000 / 1'000'000'000);
  // The tone may have begun late, so the file is read about the stalled device's gap: silent from
  // just after its start, the tone in the second before it.
  const double stalled_s = (gaps.back()["start_ns"].get<double>() - double(anchor)) / 1e9;
  ASSERT_GT(stalled_s, 0.9) << gaps;
  support::Launch stat;
  stat.program = x11test::find_program("sox");
  stat.args = {(folder_ / "mic.wav").string(), "-n", "trim", std::to_string(stalled_s + 0.05), "stat"};
  const auto tail = support::run(stat);
  EXPECT_NE(tail.err.find("Maximum amplitude:     0.000000"), std::string::npos) << tail.err;
  stat.args = {(folder_ / "mic.wav").string(), "-n", "trim", std::to_string(stalled_s - 0.8), "0.6", "stat"};
  const auto head = support::run(stat);
  EXPECT_EQ(head.err.find("Maximum amplitude:     0.000000"), std::string::npos) << head.err;
}

// Native clicks: xdotool's middle click reaches the input log and the cursor document; button 8
// (a side button) is ignored.
TEST_F(ScreenRecordingX11, AMiddleClickIsLoggedAndPlacedWhileSideButtonsAreIgnored) {
  auto request = plan({{std::nullopt, Display{1}}}, {"recording.mp4"});
  request.input = capture_core::manifest::NativeClicks{};
  request.files.cursor = "cursor.json";
  request.files.input = "input.json";
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "720", "450"}), 0);
  const auto json = record(std::move(request), 2500ms,
                           {{800ms, [](auto&) { ASSERT_EQ(x11test::run({"xdotool", "click", "2"}), 0); }},
                            {1400ms, [](auto&) { ASSERT_EQ(x11test::run({"xdotool", "click", "8"}), 0); }}});
  EXPECT_FALSE(json.contains("missing_permissions") && !json["missing_permissions"].empty()) << json;
  const auto input = nlohmann::json::parse(support::read_file(folder_ / "input.json"));
  ASSERT_EQ(input["events"].size(), 2U) << input;
  EXPECT_EQ(input["events"][0]["type"], "button");
  EXPECT_EQ(input["events"][0]["button"], "middle");
  EXPECT_EQ(input["events"][0]["down"], true);
  EXPECT_EQ(input["events"][0]["x"], 720.0);
  EXPECT_EQ(input["events"][0]["y"], 450.0);
  EXPECT_EQ(input["events"][1]["down"], false);
  const auto cursor = nlohmann::json::parse(support::read_file(folder_ / "cursor.json"));
  const auto& source = cursor["sources"][0];
  EXPECT_EQ(source["diagnostics"]["click_status"], "active");
  const auto& buttons = source["telemetry"]["button_events"];
  ASSERT_EQ(buttons.size(), 2U) << source;
  EXPECT_EQ(buttons[0]["button"], "middle");
  EXPECT_EQ(buttons[0]["state"], "pressed");
  EXPECT_EQ(buttons[1]["state"], "released");
}

// Root red, Notes blue: wherever the window is left out the frames show the red beneath it.
TEST_F(ScreenRecordingX11, LeftOutWindowsShowTheRootFromTheStartAndFromAChange) {
  start_window_manager();
  const auto notes = open_window("Notes", "0000ff", 300, 200);
  ASSERT_NE(notes, 0u);
  const auto window = window_info(notes);
  ASSERT_TRUE(window.pid);
  const int x = int(window.frame.x) + 150, y = int(window.frame.y) + 100;
  // The frames draw the pointer, which a fresh server puts in the middle of the screen, where
  // openbox centres the window: it is moved off the probed pixel first.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", "1400", "860"}), 0);
  auto centre = [&](const std::string& name, double at) {
    return frame_pixel(folder_ / name / "v.mp4", at, 1440, x, y);
  };
  auto middle = [&](const std::string& name, const nlohmann::json& json) { return centre(name, middle_of(json)); };
  ASSERT_TRUE(x11test::eventually([&] {
    auto shot = platform_->screenshot({capture_core::platform::ContentFilter::Kind::Display, 1, {}, {}, 1}, {});
    if (!shot) return false;
    const auto* p = &shot->pixels[(std::size_t(y) * shot->width + std::size_t(x)) * 4];
    return p[2] == 255 && p[0] == 0;
  }, 30s));

  auto excluded = plan({{std::nullopt, Display{1}}}, {"v.mp4"}, "windows");
  excluded.exclusions = {{notes}, {}};
  const auto windows = record(std::move(excluded), 1500ms);
  { const auto seen = middle("windows", windows); EXPECT_TRUE(near(seen, red)) << rgb(seen); }

  std::uint64_t change = 0;
  const auto changed = record(plan({{std::nullopt, Display{1}}}, {"v.mp4"}, "changed"), 4000ms,
                              {{2000ms, [&](capture_core::session::Recording& recording) {
                                  change = capture_core::time::HostTime::now().ticks();
                                  EXPECT_TRUE(recording.set_exclusions({notes}));
                                }}});
  ASSERT_TRUE(changed.contains("sources")) << changed;
  const double changed_at = (double(change) - changed["sources"][0]["start_ns"].get<double>()) / 1e9;
  const double changed_end = changed["sources"][0]["duration_ms"].get<double>() / 1000;
  ASSERT_GT(changed_at, 0.2) << changed;
  { const auto seen = centre("changed", changed_at / 2); EXPECT_TRUE(near(seen, blue)) << rgb(seen); }
  { const auto seen = centre("changed", (changed_at + 0.3 + changed_end) / 2); EXPECT_TRUE(near(seen, red)) << rgb(seen); }

  auto app = plan({{std::nullopt, Display{1}}}, {"v.mp4"}, "app");
  app.exclusions = {{notes}, {*window.pid}};
  const auto app_json = record(std::move(app), 1500ms);
  { const auto seen = middle("app", app_json); EXPECT_TRUE(near(seen, red)) << rgb(seen); }

  auto other = plan({{std::nullopt, Display{1}}}, {"v.mp4"}, "other");
  other.exclusions = {{notes}, {*window.pid + 100000}};
  auto refused = capture_core::native::Recorder(platform_).start(std::move(other));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "cannot build the exclusion filter: window " + std::to_string(notes) + " does not belong to an excluded app");

  const auto overlay = [&] {
    capture_windows::LeftOut left_out(notes);
    return record(plan({{std::nullopt, Display{1}}}, {"v.mp4"}, "overlay"), 1500ms);
  }();
  { const auto seen = middle("overlay", overlay); EXPECT_TRUE(near(seen, red)) << rgb(seen); }
}

// Every refused plan leaves its folder as it was, byte for byte.
TEST_F(ScreenRecordingX11, RefusedPlansNameTheirFaultAndLeaveTheFolderAsItWas) {
  support::write_file(folder_ / "recording.mp4", "earlier bytes");
  using Request = capture_core::manifest::SourceRequest;
  const Request display{std::nullopt, Display{1}};
  struct Case {
    std::function<void(CapturePlan&)> change;
    std::string text;  // the whole text, or its beginning when it ends in "…"
  };
  const std::string folder = folder_.path().string();
  std::vector<Case> cases = {
      {[](CapturePlan& p) { p.frame_rate = 0, p.sources.clear(); }, "frame rate must be greater than zero"},
      {[&](CapturePlan& p) { p.sources.push_back({std::nullopt, Region{1, {0, 0, 10, 10}}}); },
       "invalid file names: 1 video names for 2 sources"},
      {[](CapturePlan& p) { p.files.videos = {"a/b.mp4"}; }, "invalid file names: \"a/b.mp4\" is not a plain file name"},
      {[](CapturePlan& p) { p.files.videos = {"capture.json"}; }, "invalid file names: capture.json is the manifest"},
      {[](CapturePlan& p) {
         p.sources.push_back({std::nullopt, Region{1, {0, 0, 10, 10}}});
         p.files.videos = {"v.mp4", "v.mp4"};
       },
       "invalid file names: \"v.mp4\" is used twice"},
      {[](CapturePlan& p) { p.files.cursor = ".cursor"; }, "invalid file names: \".cursor\" is not a plain file name"},
      {[](CapturePlan& p) { p.files.videos = {"recording.mp4"}; },
       "failed to prepare recording output: " + folder + "/recording.mp4 already exists"},
      {[](CapturePlan& p) { p.sources = {{std::nullopt, Window{4242}}}; },
       "capture source is no longer available: Window(4242)"},
      {[](CapturePlan& p) { p.sources = {{std::nullopt, Region{1, {5000, 0, 100, 100}}}}; },
       "capture region is not on its display: Rect { x: 5000.0, y: 0.0, width: 100.0, height: 100.0 }"},
      {[](CapturePlan& p) { p.microphone = capture_core::manifest::MicrophoneDevice{"no-such-microphone", {}}; },
       "microphone is not available: no-such-microphone"},
  };
  auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      files[entry.path().filename().string()] = support::read_file(entry.path());
    return files;
  };
  const auto before = listing();
  for (const auto& c : cases) {
    auto request = plan({display}, {"v.mp4"});
    c.change(request);
    auto started = capture_core::native::Recorder(platform_).start(std::move(request));
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error().text(), c.text);
    EXPECT_EQ(listing(), before) << c.text;
  }
  support::ScopedEnv display_variable("DISPLAY", "");
  ::unsetenv("DISPLAY");
  auto started = capture_core::native::Recorder(platform_).start(plan({display}, {"v.mp4"}));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text().starts_with("screen capture access failed: ")) << started.error().text();
  EXPECT_EQ(listing(), before);
}

}  // namespace
