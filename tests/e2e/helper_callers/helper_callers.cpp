// The app's own callers of marvex-helper, run from the folder of `tavrin` with nothing pointing
// at the helper, so that they find it as the app does:
//   helper_callers path                        where the app finds the helper
//   helper_callers request-camera              the camera request, then how many children it waited for
//   helper_callers probe MOVIE                 the runner's "probe" reply
//   helper_callers frames MOVIE EDGE T,T,...   finishing's frame grabber: one line per picture
//   helper_callers webcam MS                   a camera watch of MS ms: its frames' sizes and times,
//                                              how long its stop took, the status after, no child left

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "marvex_capture/finish.hpp"
#include "marvex_capture/helper.hpp"
#include "vision/webcam.hpp"

namespace {

int failed(const base::Report& report) {
  fmt::print(stderr, "{}\n", report.alternate());
  return 1;
}

std::vector<std::uint64_t> times_of(std::string_view list) {
  std::vector<std::uint64_t> out;
  for (std::size_t from = 0; from < list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    out.push_back(std::stoull(std::string(list.substr(from, comma - from))));
    from = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const std::string_view command = words.empty() ? "" : words[0];
  if (command == "path") {
    auto found = marvex_capture::helper::path();
    if (!found) return failed(found.error());
    fmt::print("{}\n", found->string());
    return 0;
  }
  if (command == "request-camera") {
    tavrin::vision::webcam::request_camera_permission();
    // The request runs on a thread of its own; a child that ran and was waited for shows in the
    // children's usage.
    rusage children{};
    for (int i = 0; i < 600 && children.ru_maxrss == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::getrusage(RUSAGE_CHILDREN, &children);
    }
    fmt::print("{}\n", children.ru_maxrss > 0 ? "waited" : "no child");
    return 0;
  }
  if (command == "webcam" && words.size() == 2) {
    // The watch with an analyzer that notes each frame: what the app's watch reads of the helper.
    namespace webcam = tavrin::vision::webcam;
    std::vector<std::string> seen;
    webcam::CameraVision vision{
        [](const std::atomic<bool>&) -> base::Result<void> { return {}; },
        [&seen]() -> base::Result<webcam::FrameAnalyzer> {
          return webcam::FrameAnalyzer([&seen](std::uint64_t t_ms, webcam::CameraFrame frame)
                                           -> base::Result<tavrin::vision::FrameObservation> {
            seen.push_back(fmt::format("{}x{}@{}", frame.width, frame.height, t_ms));
            return tavrin::vision::FrameObservation{};
          });
        }};
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    auto watch = std::async(std::launch::async, [&] { return webcam::read_helper_frames(start, stop, 12000, vision); });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(std::string(words[1]))));
    const auto stopping = std::chrono::steady_clock::now();
    stop = true;
    const auto observations = watch.get();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping);
    for (const auto& frame : seen) fmt::print("{}\n", frame);
    // No child left, not even a zombie.
    const bool reaped = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    fmt::print("observations {} stop {} idle {} reaped {}\n", observations.size(), took.count(),
               std::holds_alternative<webcam::Idle>(webcam::status()), reaped);
    return 0;
  }
  if (command == "probe" && words.size() == 2) {
    auto probe = marvex_capture::helper::probe(std::string(words[1]));
    if (!probe) return failed(probe.error());
    fmt::print("{} {} {} {} {}\n", probe->duration_ms, probe->width, probe->height, probe->fps, probe->audio_tracks);
    return 0;
  }
  if (command == "frames" && words.size() == 4) {
    const auto times = times_of(words[3]);
    auto frames = marvex_capture::pipeline::helper_grabber()(std::string(words[1]), times,
                                                             static_cast<std::uint32_t>(std::stoul(std::string(words[2]))));
    if (!frames) return failed(frames.error());
    for (const auto& frame : frames.value()) {
      bool opaque = true;
      for (std::size_t i = 3; i < frame.rgba.size(); i += 4) opaque = opaque && frame.rgba[i] == 255;
      fmt::print("{} {} {} {} {}\n", frame.t, frame.width, frame.height, frame.rgba.size(), opaque ? "opaque" : "clear");
    }
    return 0;
  }
  fmt::print(stderr, "usage: helper_callers path|request-camera|probe MOVIE|frames MOVIE EDGE T,T...\n");
  return 2;
}
