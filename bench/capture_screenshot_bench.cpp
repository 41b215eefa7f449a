// One 480-pixel screenshot of a 1920 × 1080 Xvfb screen with the pointer drawn in, as a capture
// takes every 220 ms beside its recording: the capture library's desktop (grab, scale, pointer),
// next to ffmpeg's x11grab writing one scaled frame (a whole process, the reference). Goal: no
// slower than the reference, and under 20 ms a screenshot.

#include <benchmark/benchmark.h>

#include "marvex_capture/capture/platform.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

namespace desktop_platform = marvex_capture::capture::platform;

void BM_CaptureScreenshot480(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  x11test::run({"xdotool", "mousemove", "900", "500"});
  const auto desktop = desktop_platform::linux_desktop();
  const auto displays = desktop->displays();
  if (displays.empty()) return state.SkipWithError("no display");
  const desktop_platform::ScreenshotRequest request{desktop_platform::DisplaySource{displays[0].id}, 480, 270, true, {}};
  for (auto _ : state) {
    auto shot = desktop->screenshot(request);
    if (!shot) return state.SkipWithError(shot.error().message().c_str());
    benchmark::DoNotOptimize(shot->rgba.data());
  }
}
BENCHMARK(BM_CaptureScreenshot480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegScreenshot480(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  x11test::run({"xdotool", "mousemove", "900", "500"});
  support::TempDir folder;
  const auto frame = (folder / "frame.png").string();
  for (auto _ : state) {
    const int status = x11test::run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab",
                                     "-draw_mouse", "1", "-video_size", "1920x1080", "-i", server.display(),
                                     "-frames:v", "1", "-vf", "scale=480:-2", frame});
    if (status != 0) return state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegScreenshot480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
