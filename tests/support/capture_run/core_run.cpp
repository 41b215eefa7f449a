#include "capture_run/core_run.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/channel.hpp"
#include "base/json.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "capture_core/external_audio.hpp"
#include "capture_core/frame_request.hpp"
#include "capture_core/manifest.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform.hpp"
#include "capture_core/session.hpp"

// Options, each "--name value":
//   --out DIR              the recording's folder (made when missing); required
//   --duration MS          how long it records (3000)
//   --system-audio FILE    the system audio, from the default output's monitor, into FILE (M4A)
//   --microphone SOURCE    the PulseAudio source SOURCE as the external microphone, into "mic.wav"
//   --clicks yes           native clicks: "input.json" and "cursor.json"
//   --frames MS            sampled frames every MS milliseconds, at most 640 pixels wide
// Prints one JSON line: {"folder", "sampled_frames", "problems"}.

namespace capture_run {
namespace {

int core_usage() {
  std::cerr << "usage: capture-run core --out DIR [--duration MS] [--system-audio FILE] [--microphone SOURCE] "
               "[--clicks yes] [--frames MS]\n";
  return 2;
}

}  // namespace

int run_core(const std::vector<std::string>& args) {
  if (args.size() % 2 != 0) return core_usage();
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].starts_with("--")) return core_usage();
    options[args[i]] = args[i + 1];
  }
  const auto option = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional(it->second);
  };
  const auto out = option("--out");
  if (!out) return core_usage();
  const auto fail = [](const std::string& message) {
    std::cerr << "capture-run: " << message << "\n";
    return 1;
  };

  auto platform = capture_core::platform::linux_platform();
  auto content = platform->shareable_content();
  if (!content || content->displays.empty()) return fail("no X display can be read");
  capture_core::manifest::CapturePlan plan;
  plan.sources.push_back({std::nullopt, capture_core::Display{content->displays.front().id}});
  plan.folder = *out;
  std::error_code made;
  std::filesystem::create_directories(plan.folder, made);
  plan.files.videos = {"recording.mp4"};
  plan.frame_rate = 30;
  if (const auto file = option("--system-audio")) {
    plan.system_audio = true;
    plan.files.system_audio = *file;
  }
  const auto microphone = option("--microphone");
  if (microphone) {
    plan.microphone = capture_core::manifest::ExternalAudioConfig{};
    plan.files.microphone = "mic.wav";
  }
  if (option("--clicks") == "yes") {
    plan.input = capture_core::manifest::NativeClicks{};
    plan.files.input = "input.json";
    plan.files.cursor = "cursor.json";
  }
  std::optional<base::Receiver<capture_core::frames::SampledFrame>> sampled;
  if (const auto every = option("--frames")) {
    const std::uint64_t ms = std::max<std::uint64_t>(std::stoull(*every), 1);
    auto [sender, receiver] = base::channel<capture_core::frames::SampledFrame>(64);
    plan.frames = capture_core::frames::FrameRequest{
        std::move(sender), {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)}, std::make_shared<std::atomic<std::uint64_t>>(0), 640};
    sampled.emplace(std::move(receiver));
  }

  capture_core::native::Recorder recorder(platform);
  auto recording = recorder.start(std::move(plan));
  if (!recording) return fail(recording.error().text());
  std::unique_ptr<capture_core::external_audio::PulseMicrophone> mic;
  if (microphone) {
    auto opened = capture_core::external_audio::PulseMicrophone::open(*microphone, recording->external_audio());
    if (!opened) return fail("could not open the microphone " + *microphone + ": " + opened.error().message());
    mic = std::move(*opened);
  }
  // The sampled frames are counted as they come, so that the channel never fills.
  std::atomic<std::uint64_t> frames{0};
  std::jthread counting;
  if (sampled) {
    counting = std::jthread([&frames, queue = std::move(*sampled)](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        auto frame = queue.recv_timeout(std::chrono::milliseconds(50));
        if (frame) {
          ++frames;
        } else if (frame.error() == base::RecvTimeoutError::disconnected) {
          return;
        }
      }
      while (queue.try_recv()) ++frames;  // what the finish flushed
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoull(option("--duration").value_or("3000"))));
  auto finished = recording->stop().wait();
  mic.reset();
  if (counting.joinable()) {
    counting.request_stop();
    counting.join();
  }
  if (!finished) return fail(finished.error().text());

  base::json::Value problems = base::json::Value::array();
  for (const auto& problem : finished->problems) problems.push_back(problem);
  std::cout << base::json::Value{{"folder", finished->folder.string()},
                                 {"sampled_frames", frames.load()},
                                 {"problems", problems}}
                   .dump()
            << std::endl;
  return finished->problems.empty() ? 0 : 1;
}

}  // namespace capture_run
