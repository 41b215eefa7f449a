// Finishing a capture and what it holds meanwhile.
//
// BM_Finish: a capture of 2 min 20 s (the shortest with 12 key frames) of 1920 × 1080 H.264
// finished into its bundle, from the stop to the published bundle (the movie already finished),
// with the built marvex-helper decoding the key frames; "pipeline_ms" is the assembly's own
// figure (its BENCH line), which leaves out what was prepared while the transcription ran. The
// candidates are the movie's pictures every 220 ms at a long edge of 480, as the sampler takes
// them while the movie records, and a circle is drawn every 10 s. BM_FfmpegFloor is the
// reference: ffmpeg grabbing and PNG-encoding 13 full-size pictures (the key frames and the
// contact sheet's worth), one process each. The goal is at most twice the floor.
//
// BM_CandidatePeak: the candidate frames of a 10-minute capture at the default budget, pushed
// at the sampler's spacing; the peak of the heap while they are held (glibc's count of bytes in
// use, mapped blocks included) against the budget's 402,653,184 bytes. The argument is the
// frames' long edge: 480 while a movie records, 1280 without one.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "marvex_capture/capture/engine.hpp"
#include "marvex_capture/capture/session.hpp"
#include "marvex_capture/finish.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/helper.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace mc = marvex_capture;

constexpr std::uint64_t kCaptureMs = 140'000;

support::TempDir& folder() {
  static support::TempDir dir;
  return dir;
}

// Made on first use, for the whole program; empty when ffmpeg could not make it.
const fs::path& movie() {
  static const fs::path made = [] {
    fs::path path = folder() / "capture.mp4";
    support::Launch launch;
    launch.program = support::find_program("ffmpeg").value_or("ffmpeg");
    launch.args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                   fmt::format("testsrc2=size=1920x1080:rate=30:duration={}", kCaptureMs / 1000), "-c:v", "libx264",
                   "-preset", "veryfast", "-pix_fmt", "yuv420p", path.string()};
    launch.timeout = std::chrono::minutes(30);
    if (support::run(launch).status != 0) path.clear();
    return path;
  }();
  return made;
}

const std::vector<mc::model::RgbaFrame>& candidates() {
  static const std::vector<mc::model::RgbaFrame> frames = [] {
    auto got = mc::helper::frames(movie(), mc::helper::Every{220}, 480);
    return got ? std::move(*got) : std::vector<mc::model::RgbaFrame>{};
  }();
  return frames;
}

// Runs `body` with standard error going to a file, and gives back what it wrote there.
template <class F>
std::string stderr_of(F body) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(file), 2);
  body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

double bench_figure(const std::string& lines, std::string_view name) {
  const auto at = lines.find(fmt::format("BENCH {}=", name));
  return at == std::string::npos ? -1.0 : std::strtod(lines.c_str() + at + name.size() + 7, nullptr);
}

void BM_Finish(benchmark::State& state) {
  ::setenv("MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).c_str(), 1);
  ::setenv("MARVEX_BENCH", "", 1);
  if (movie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  if (candidates().empty()) return state.SkipWithError("marvex-helper gave no candidate frames");
  double pipeline_ms = 0;
  std::size_t keyframes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = folder() / fmt::format("marvex-{}-bench", ++round);
    fs::create_directories(dir);
    fs::create_hard_link(movie(), dir / "recording.mp4");
    mc::pipeline::CaptureParts parts;
    parts.dir = dir;
    parts.recording.duration_ms = kCaptureMs;
    parts.recording.frames = candidates();
    parts.recording.movie.emplace(dir / "recording.mp4", 0);
    // A circle drawn every 10 s: more marks than the twelve key frames the selection keeps.
    for (std::uint64_t t = 3'000; t < kCaptureMs; t += 10'000) {
      mc::model::Stroke circle;
      circle.t0 = t;
      circle.t1 = t + 400;
      circle.pts = {1000, 1000, 0, 9000, 1000, 100, 9000, 9000, 200, 1000, 9000, 300, 1000, 1000, 400};
      parts.strokes.push_back(std::move(circle));
    }
    state.ResumeTiming();
    base::Result<mc::pipeline::FinishedBundle> finished = std::unexpected(base::Report("not run"));
    const std::string err = stderr_of([&] {
      finished = mc::pipeline::finalize_capture_bundle_for_config(std::move(parts), nullptr, nullptr);
    });
    state.PauseTiming();
    if (!finished) return state.SkipWithError(finished.error().alternate().c_str());
    pipeline_ms += bench_figure(err, "pipeline_ms");
    keyframes = finished->bundle.keyframes.size();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["pipeline_ms"] = pipeline_ms / double(state.iterations());
  state.counters["keyframes"] = double(keyframes);
  state.counters["candidates"] = double(candidates().size());
}
BENCHMARK(BM_Finish)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegFloor(benchmark::State& state) {
  if (movie().empty()) return state.SkipWithError("ffmpeg could not make the movie");
  const auto ffmpeg = support::find_program("ffmpeg").value_or("ffmpeg");
  for (auto _ : state) {
    for (int i = 0; i < 13; ++i) {
      const double t = double(kCaptureMs) * (2 * i + 1) / 26 / 1000;
      support::Launch launch;
      launch.program = ffmpeg;
      launch.args = {"-v", "error", "-y", "-ss", fmt::format("{:.3f}", t), "-i", movie().string(), "-frames:v", "1",
                     (folder() / fmt::format("floor-{}.png", i)).string()};
      launch.timeout = std::chrono::minutes(5);
      if (support::run(launch).status != 0) return state.SkipWithError("ffmpeg failed");
    }
  }
}
BENCHMARK(BM_FfmpegFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_CandidatePeak(benchmark::State& state) {
  const double long_edge = double(state.range(0));
  mc::model::TargetFrame display;
  display.width = 1920;
  display.height = 1080;
  display.scale = 1;
  const auto size = mc::capture::sampler_configuration(display, long_edge);
  const std::size_t bytes = std::size_t{4} * size.width * size.height;
  const std::uint64_t budget = mc::capture::frame_budget(mc::handoff::EngineConfig{});
  std::size_t peak = 0, kept = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    std::size_t highest = 0;
    {
      mc::capture::CandidateBuffer buffer;
      buffer.budget = budget;
      for (std::uint64_t t = 0; t < 600'000; t += static_cast<std::uint64_t>(buffer.spacing.count())) {
        mc::model::RgbaFrame frame;
        frame.t = t;
        frame.width = size.width;
        frame.height = size.height;
        frame.rgba.assign(bytes, 0x80);
        // The frame about to be pushed is held beside the others: the most the buffer ever holds.
        const std::size_t now = heap_in_use();
        highest = std::max(highest, now > before ? now - before : 0);
        buffer.push(std::move(frame), false);
      }
      kept = buffer.frames.size();
    }
    peak = highest;
  }
  state.counters["peak_bytes"] = double(peak);
  state.counters["budget_bytes"] = double(budget);
  state.counters["frame_bytes"] = double(bytes);
  state.counters["frames_kept"] = double(kept);
}
BENCHMARK(BM_CandidatePeak)->Arg(480)->Arg(1280)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
