// `capture-run core`: the recording engine's parts that no capture of the app asks for, reached
// from the capture tooling on a real X display with a private PulseAudio server: the system
// audio file, the external microphone WAV, native clicks with the input log and cursor document,
// and sampled frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const json* file_named(const json& manifest, const std::string& name) {
  for (const auto& file : manifest["files"])
    if (file.value("name", "") == name) return &file;
  return nullptr;
}

TEST(CaptureRunCore, SystemAudioMicrophoneClicksAndSampledFramesGoIntoTheRecording) {
  x11test::Xvfb display({"-screen", "0", "1280x800x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  for (const char* program : {"sox", "paplay", "xdotool", "ffprobe"})
    if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
  support::PulseServer sound;
  sound.add_null_sink("speakers", "Speakers");
  sound.set_default_sink("speakers");
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone");
  support::TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_EQ(x11test::run({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "2", "sine", "440"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "640", "400"}), 0);

  support::Launch launch;
  launch.program = support::built(TAVRIN_CAPTURE_RUN);
  launch.args = {"core",          "--out",        (dir / "rec").string(), "--duration", "4000", "--system-audio",
                 "system.m4a",    "--microphone", "desk_mic",             "--clicks",   "yes",  "--frames",
                 "250"};
  launch.timeout = 120s;
  support::Child recording(launch);
  // The microphone speaks for a second; the desktop plays a tone; the user clicks once.
  std::jthread speaking([fifo](std::stop_token stop) {
    support::PipeWriter writer(fifo);
    const auto begun = std::chrono::steady_clock::now();
    for (int block = 1; block <= 300 && !stop.stop_requested(); ++block) {
      std::vector<std::int16_t> samples(480);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = block <= 100 ? std::int16_t(12000 * std::sin(double(block * 480 + int(i)) * 0.0576)) : 0;
      if (!writer.write(samples)) return;
      std::this_thread::sleep_until(begun + block * 10ms);
    }
  });
  std::this_thread::sleep_for(1000ms);
  support::Launch play;
  play.program = x11test::find_program("paplay");
  play.args = {tone.string()};
  support::Child playing(play);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  const auto ended = recording.wait(120s);
  speaking.request_stop();
  ASSERT_EQ(ended.status, 0) << ended.out << ended.err;

  const auto line = json::parse(ended.out.substr(0, ended.out.find('\n')), nullptr, false);
  ASSERT_TRUE(line.is_object()) << ended.out;
  EXPECT_EQ(line["problems"], json::array());
  // Four seconds sampled every quarter second.
  EXPECT_GE(line["sampled_frames"].get<int>(), 8) << line;
  EXPECT_LE(line["sampled_frames"].get<int>(), 20) << line;

  const fs::path folder = line["folder"].get<std::string>();
  const auto manifest = json::parse(support::read_file(folder / "capture.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const json* system = file_named(manifest, "system.m4a");
  ASSERT_NE(system, nullptr) << manifest["files"];
  EXPECT_EQ((*system)["kind"], (json{{"type", "system_audio"}}));
  const json* mic = file_named(manifest, "mic.wav");
  ASSERT_NE(mic, nullptr) << manifest["files"];
  EXPECT_EQ((*mic)["kind"]["type"], "microphone");
  // The microphone's second of tone is in its WAV.
  support::Launch stat;
  stat.program = x11test::find_program("sox");
  stat.args = {(folder / "mic.wav").string(), "-n", "stat"};
  const auto heard = support::run(stat);
  EXPECT_EQ(heard.err.find("Maximum amplitude:     0.000000"), std::string::npos) << heard.err;
  EXPECT_NE(heard.err.find("Maximum amplitude:"), std::string::npos) << heard.err;
  // The system audio heard the tone: one audio stream of some length.
  support::Launch probe;
  probe.program = x11test::find_program("ffprobe");
  probe.args = {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                (folder / "system.m4a").string()};
  EXPECT_EQ(support::run(probe).out, "aac\n");

  // The click, down then up, where the pointer stood, in the input log and the cursor document.
  const auto input = json::parse(support::read_file(folder / "input.json"), nullptr, false);
  ASSERT_TRUE(input.is_object());
  std::vector<json> buttons;
  for (const auto& event : input["events"])
    if (event.value("type", "") == "button") buttons.push_back(event);
  ASSERT_EQ(buttons.size(), 2U) << input;
  EXPECT_EQ(buttons[0]["button"], "left");
  EXPECT_EQ(buttons[0]["down"], true);
  EXPECT_EQ(buttons[0]["x"], 640.0);
  EXPECT_EQ(buttons[0]["y"], 400.0);
  EXPECT_EQ(buttons[1]["down"], false);
  const auto cursor = json::parse(support::read_file(folder / "cursor.json"), nullptr, false);
  ASSERT_TRUE(cursor.is_object());
  EXPECT_EQ(cursor["sources"][0]["telemetry"]["button_events"].size(), 2U) << cursor;
}

}  // namespace
