// The camera watch's stop: `read_helper_frames` with the built marvex-helper reading a 1280 × 720
// test movie as its camera (MARVEX_WEBCAM_DEVICE). Each iteration starts a watch, waits for its
// first analysed frame, sets the stop and times the watch's return, by which the helper has
// ended and been reaped.
// Goal: at most 100 ms from the stop to the return.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "vision/webcam.hpp"

namespace {

namespace webcam = tavrin::vision::webcam;

// Made on first use, for the whole program; empty when ffmpeg could not make it.
const std::filesystem::path& movie() {
  static support::TempDir folder;
  static const std::filesystem::path made = [] {
    std::filesystem::path path = folder.path() / "cam.mp4";
    support::Launch launch;
    launch.program = support::find_program("ffmpeg").value_or("ffmpeg");
    launch.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-t", "10",
                   "-pix_fmt", "yuv420p", path.string()};
    launch.timeout = std::chrono::minutes(10);
    if (support::run(launch).status != 0) path.clear();
    return path;
  }();
  return made;
}

void BM_WebcamStop(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  ::setenv("MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).c_str(), 1);
  ::setenv("MARVEX_WEBCAM_DEVICE", movie().c_str(), 1);
  for (auto _ : state) {
    std::atomic<int> frames{0};
    webcam::CameraVision vision{
        [](const std::atomic<bool>&) -> base::Result<void> { return {}; },
        [&frames]() -> base::Result<webcam::FrameAnalyzer> {
          return webcam::FrameAnalyzer([&frames](std::uint64_t, webcam::CameraFrame) -> base::Result<tavrin::vision::FrameObservation> {
            ++frames;
            return tavrin::vision::FrameObservation{};
          });
        }};
    std::atomic<bool> stop{false};
    auto watch = std::async(std::launch::async,
                            [&] { return webcam::read_helper_frames(std::chrono::steady_clock::now(), stop, 12000, vision); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frames == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (frames == 0) {
      stop = true;
      watch.wait();
      return state.SkipWithError("the helper sent no frame");
    }
    const auto stopping = std::chrono::steady_clock::now();
    stop = true;
    const auto observations = watch.get();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count());
    benchmark::DoNotOptimize(observations);
    if (!(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD)) return state.SkipWithError("a helper was left unreaped");
  }
}

}  // namespace

BENCHMARK(BM_WebcamStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
