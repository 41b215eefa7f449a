// The replay buffer's clip ring on a 1920 × 1080 Xvfb screen at its 15 frames a second: the memory
// the ring holds after 17 s of a busy screen (ffmpeg's moving test picture under heavy temporal
// noise, played full screen through SDL at 15 frames a second: the encoder's worst case), and the CPU time of a still screen for a while, next to ffmpeg's
// x11grab with libx264 (-framerate 30 -preset veryfast) writing the same screen to /dev/null for
// the same time (the anchor; goal: at most its CPU). Counters: held_mb (the encoded segments),
// rss_growth_mb (the process's resident memory with the ring on against before), cpu_ms.
// BM_ReplayInTheApp measures the same in the running app: `tavrin app` with Annotate on, its CPU
// time over the still period with Labs › Annotate replay off and then on, the difference against
// ffmpeg's (goal: at most 1.0×), and the resident memory the replay adds.
// Set REPLAY_RING_SECONDS for a shorter still run than 60 s.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app_data.hpp"
#include "capture_core/x11_clip_ring.hpp"
#include "proc_cpu.hpp"
#include "run_blocking.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

int still_seconds() {
  const char* text = std::getenv("REPLAY_RING_SECONDS");
  return text ? std::max(1, std::atoi(text)) : 60;
}

std::uint64_t rss_kb() {
  const auto status = support::read_file("/proc/self/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

capture_core::clip_ring::RingConfig full_hd() {
  capture_core::clip_ring::RingConfig config;
  config.width = 1920;
  config.height = 1080;
  config.monitor = 1;
  config.pixel_width = 1920;
  config.pixel_height = 1080;
  return config;
}

void BM_ReplayRingBusyScreenMemory(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  support::Launch player;
  player.program = "/usr/bin/ffmpeg";
  player.env["DISPLAY"] = server.display();
  player.env["SDL_AUDIODRIVER"] = "dummy";
  player.args = {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                 "testsrc2=s=1920x1080:r=15,noise=alls=80:allf=t+u", "-t", "60", "-pix_fmt", "yuv420p",
                 "-window_size", "1920x1080", "-window_x", "0", "-window_y", "0", "-window_borderless", "1",
                 "-f", "sdl", "noise"};
  support::Child playing(player);
  std::this_thread::sleep_for(3s);
  for (auto _ : state) {
    const auto before = rss_kb();
    auto ring = capture_core::clip_ring::ClipRing::start(full_hd(), {}, {});
    if (!ring) return state.SkipWithError(ring.error().message().c_str());
    std::this_thread::sleep_for(17s);
    const auto held = (*ring)->held();
    state.counters["held_mb"] = double(held.video_bytes) / (1 << 20);
    state.counters["covered_s"] = std::chrono::duration<double>(held.covered).count();
    state.counters["rss_growth_mb"] = double(rss_kb() - before) / 1024;
  }
}
BENCHMARK(BM_ReplayRingBusyScreenMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ReplayRingStillScreenCpu(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  for (auto _ : state) {
    const double before = bench::stat_cpu_ms("/proc/self/stat").value_or(0);
    auto ring = capture_core::clip_ring::ClipRing::start(full_hd(), {}, {});
    if (!ring) return state.SkipWithError(ring.error().message().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(still_seconds()));
    ring->reset();
    state.counters["cpu_ms"] = bench::stat_cpu_ms("/proc/self/stat").value_or(0) - before;
  }
}
BENCHMARK(BM_ReplayRingStillScreenCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// ffmpeg's CPU time for a still period of x11grab with libx264 on `display`, or none if it failed.
std::optional<double> ffmpeg_still_cpu_ms(const std::string& display) {
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                                          "-framerate", "30", "-video_size", "1920x1080", "-i", display, "-t",
                                          std::to_string(still_seconds()), "-c:v", "libx264", "-preset", "veryfast",
                                          "-f", "null", "/dev/null"});
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  if (status != 0) return std::nullopt;
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
}

void BM_FfmpegX11grabStillScreenCpu(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  for (auto _ : state) {
    const auto cpu = ffmpeg_still_cpu_ms(server.display());
    if (!cpu) return state.SkipWithError("ffmpeg failed");
    state.counters["cpu_ms"] = *cpu;
  }
}
BENCHMARK(BM_FfmpegX11grabStillScreenCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The app with Annotate on, signed in with a microphone (the listener runs), its window hidden, on a still screen;
// the replay turned on between the two measured periods. Counters: off_cpu_ms and on_cpu_ms over
// a still period each, replay_cpu_ms their difference, ffmpeg_cpu_ms for the same period on the
// same screen, replay_vs_ffmpeg (goal ≤ 1.0), and rss_growth_mb with the replay on.
void BM_ReplayInTheApp(benchmark::State& state) {
  namespace fs = std::filesystem;
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  if (!support::PulseServer::available()) return state.SkipWithError("pulseaudio is not installed");
  x11test::run({"xsetroot", "-solid", "red"});
  for (auto _ : state) {
    // The listener, which runs Annotate, waits for a microphone.
    support::PulseServer sound;
    (void)sound.add_pipe_source("desk_mic", "Desk microphone");
    sound.set_default_source("desk_mic");
    support::TempDir data;
    const fs::path captures = data / "captures";
    bench::make_run_folder(data.path());
    support::write_file(data / "settings.json", R"({"language_detection": false})");
    support::write_file(data / "onboarding-complete", "");
    bench::write_signed_in_account(data.path());
    const auto launch = [&](std::vector<std::string> args) {
      support::Launch l = bench::app_launch(data.path(), std::move(args));
      l.env["DISPLAY"] = server.display();
      l.env["SPDLOG_LEVEL"] = "tavrin=info";
      return l;
    };
    const auto logged = [&](const std::string& line) {
      return support::eventually(
          [&] { return support::read_file(data / "logs" / "process.log").find(line) != std::string::npos; }, 60s);
    };
    const auto command = [&](std::vector<std::string> args) { return support::run(launch(std::move(args))).status == 0; };
    support::Child app(launch({"app", "--hidden"}));
    if (!logged("desktop event loop running")) return state.SkipWithError("the app did not start");
    (void)command({"window", "hide"});
    if (!command({"settings", "set", "capture.folder", captures.string()}) ||
        !command({"settings", "set", "capture.enabled", "true"}) || !logged("Annotate is on")) {
      return state.SkipWithError("Annotate could not be turned on");
    }
    const auto still_cpu = [&] {
      std::this_thread::sleep_for(5s);
      const double before = bench::stat_cpu_ms("/proc/" + std::to_string(app.pid()) + "/stat").value_or(0);
      std::this_thread::sleep_for(std::chrono::seconds(still_seconds()));
      return bench::stat_cpu_ms("/proc/" + std::to_string(app.pid()) + "/stat").value_or(0) - before;
    };
    const double off = still_cpu();
    const double rss_off = bench::resident_kb(app.pid()).value_or(0);
    if (!command({"labs", "on", "annotate-replay"}) || !logged("rolling 15 s buffer active")) {
      return state.SkipWithError("the replay did not start");
    }
    const double on = still_cpu();
    const double rss_on = bench::resident_kb(app.pid()).value_or(0);
    app.signal(SIGTERM);
    (void)app.wait(30s);
    const auto ffmpeg = ffmpeg_still_cpu_ms(server.display());
    state.counters["off_cpu_ms"] = off;
    state.counters["on_cpu_ms"] = on;
    state.counters["replay_cpu_ms"] = on - off;
    state.counters["rss_growth_mb"] = (rss_on - rss_off) / 1024;
    if (ffmpeg && *ffmpeg > 0) {
      state.counters["ffmpeg_cpu_ms"] = *ffmpeg;
      state.counters["replay_vs_ffmpeg"] = (on - off) / *ffmpeg;
    }
  }
}
BENCHMARK(BM_ReplayInTheApp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);


}  // namespace

BENCHMARK_MAIN();
