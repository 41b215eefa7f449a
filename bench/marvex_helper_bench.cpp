// marvex-helper's "frames": twelve full-size pictures at spread times of a minute of 1920 × 1080
// H.264, one helper run against twelve runs of `ffmpeg -ss T -i movie -frames:v 1` (the
// reference). The goal is at most half the reference's wall time: one process with up to six
// decoders against twelve processes, each opening the movie and seeking on its own.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

constexpr int kPictures = 12;
constexpr int kMovieMs = 60'000;

support::TempDir& folder() {
  static support::TempDir dir;
  return dir;
}

// Made on first use, for the whole program; empty when ffmpeg could not make it.
const std::filesystem::path& movie() {
  static const std::filesystem::path made = [] {
    std::filesystem::path path = folder() / "minute.mp4";
    support::Launch launch;
    launch.program = support::find_program("ffmpeg").value_or("ffmpeg");
    launch.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                   "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path.string()};
    launch.timeout = std::chrono::minutes(30);
    if (support::run(launch).status != 0) path.clear();
    return path;
  }();
  return made;
}

std::vector<int> times() {
  std::vector<int> out;
  for (int i = 0; i < kPictures; ++i) out.push_back((kMovieMs * (2 * i + 1)) / (2 * kPictures));
  return out;
}

void BM_HelperFrames(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  support::Launch launch;
  launch.program = support::built(MARVEX_HELPER_EXE);
  launch.args = {"frames", movie().string(), "--out-dir", (folder() / "helper").string(), "--at",
                 fmt::format("{}", fmt::join(times(), ","))};
  launch.timeout = std::chrono::minutes(5);
  for (auto _ : state) {
    const auto outcome = support::run(launch);
    if (outcome.status != 0) return state.SkipWithError(outcome.err.c_str());
  }
}
BENCHMARK(BM_HelperFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FfmpegFrames(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const auto ffmpeg = support::find_program("ffmpeg").value_or("ffmpeg");
  for (auto _ : state) {
    for (const int t : times()) {
      support::Launch launch;
      launch.program = ffmpeg;
      launch.args = {"-v", "error", "-y", "-ss", fmt::format("{:.3f}", t / 1000.0), "-i", movie().string(), "-frames:v", "1",
                     "-f", "rawvideo", "-pix_fmt", "rgba", (folder() / fmt::format("ffmpeg-{}.rgba", t)).string()};
      launch.timeout = std::chrono::minutes(5);
      if (support::run(launch).status != 0) return state.SkipWithError("ffmpeg failed");
    }
  }
}
BENCHMARK(BM_FfmpegFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
