// The final-frame hold of a long recording (five minutes of 1280 × 720) next to `cp` of the same
// file: the hold copies the recording once in full, so the copy should dominate its time. Its
// peak resident memory should follow the movie box's size, not the file's; each hold runs in a
// child process of its own so that its peak is its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "capture_core/final_frame_hold.hpp"
#include "capture_core/final_frame_hold/boxes.hpp"
#include "proc_cpu.hpp"
#include "run_blocking.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace hold = capture_core::final_frame_hold;

support::TempDir& folder() {
  static support::TempDir dir;
  return dir;
}

// One recording per kind for the whole program, made on first use: "plain" without B-frames (what
// the recorder writes on Linux), "reordered" with them.
const std::filesystem::path& long_recording(const std::string& kind) {
  static std::map<std::string, std::filesystem::path> made;
  if (auto found = made.find(kind); found != made.end()) return found->second;
  auto path = folder() / (kind + ".mp4");
  support::Launch launch;
  launch.program = support::find_program("ffmpeg").value_or("ffmpeg");
  launch.args = {"-v", "error", "-y", "-f", "lavfi", "-t", "300", "-i", "testsrc2=size=1280x720:rate=30",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 "-bf", kind == "plain" ? "0" : "2", "-x264-params", "b-pyramid=none", path.string()};
  launch.timeout = std::chrono::minutes(30);
  if (support::run(launch).status != 0) path.clear();
  return made.emplace(kind, path).first->second;
}

void BM_HoldLongRecording(benchmark::State& state, const std::string& kind) {
  const auto& source = long_recording(kind);
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  const auto copy = folder() / "held.mp4";
  const auto scan = hold::scan_top_level(source);
  if (!scan) {
    state.SkipWithError(scan.error().message().c_str());
    return;
  }
  double peak_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    const pid_t child = ::fork();
    if (child == 0) {
      const auto held = hold::hold_final_video_frame(copy, 301, 1);
      ::_exit(held.has_value() && std::holds_alternative<hold::Held>(*held) ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the hold failed");
      return;
    }
    peak_kb = std::max(peak_kb, static_cast<double>(usage.ru_maxrss));
  }
  state.counters["file_MiB"] = static_cast<double>(scan->file_length) / (1 << 20);
  state.counters["moov_MiB"] = static_cast<double>(scan->moov.size()) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_kb / 1024;
  // The goal: the peak stays within twice the movie box plus 16 MiB (the process's own base included).
  state.counters["rss_goal_MiB"] = 2.0 * static_cast<double>(scan->moov.size()) / (1 << 20) + 16;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scan->file_length));
}
BENCHMARK_CAPTURE(BM_HoldLongRecording, plain, std::string("plain"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_HoldLongRecording, reordered, std::string("reordered"))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The anchor: `cp` of the same recording.
void BM_CpLongRecording(benchmark::State& state) {
  const auto& source = long_recording("plain");
  if (source.empty()) {
    state.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  const auto copy = folder() / "copied.mp4";
  for (auto _ : state) {
    std::filesystem::remove(copy);
    const int status = bench::run_blocking({"/usr/bin/cp", source.string(), copy.string()});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(source)));
}
BENCHMARK(BM_CpLongRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
