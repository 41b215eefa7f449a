// A windowless Kivra event loop under Xvfb: how long a closure queued by a worker takes to run on
// the main thread, and what the loop costs while it idles with the shell's 250 ms timer. The idle
// figure starts once the GPU prewarm's thread has ended and the loop's first turns are over, so
// that it holds the idle loop alone; the CPU spent before it is its own counter.
//
// The loop runs on the main thread (one per process), so the benchmarks run on a worker that
// drives it through the app handle and quits it at the end.

#include <benchmark/benchmark.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>

#include "kivra/app/app.hpp"
#include "kivra/platform/timers.hpp"
#include "kivra/window/event_loop.hpp"
#include "support/xvfb.hpp"

namespace {

struct Blank {};

std::optional<kivra::app::AppHandle> g_handle;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_WakeLatency(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      done = false;
    }
    g_handle->update([&](kivra::states::States&, kivra::el::tx::Tx&) {
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      ran.notify_one();
      return false;
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_WakeLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Whether a thread of this process has the name `name`.
bool thread_named(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Waits (up to a minute) for the GPU prewarm's thread to end, then for a second of the loop's
// first turns; answers the process CPU seconds spent until then.
double settle_after_prewarm(double start_cpu) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_named("kivra-gpu-prewa") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return process_cpu_seconds() - start_cpu;
}

void BM_IdleCpuWithTimer(benchmark::State& state) {
  state.counters["cpu_before_idle_ms"] = settle_after_prewarm(0.0) * 1000.0;
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Timers belong to the main thread: the closure that makes this one runs there.
  g_handle->update([ticks](kivra::states::States&, kivra::el::tx::Tx&) {
    kivra::platform::main_timers().repeat(std::chrono::milliseconds(250), [ticks] { ++*ticks; });
    return false;
  });
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = process_cpu_seconds() - before;
    state.counters["cpu_ms"] = used * 1000.0;
    state.counters["cpu_percent"] = used / 10.0 * 100.0;
  }
  state.counters["timer_ticks"] = ticks->load();
}
BENCHMARK(BM_IdleCpuWithTimer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  x11test::Xvfb display;
  if (!display.ok()) {
    std::fprintf(stderr, "kivra_app_bench: %s\n", display.why().c_str());
    return 1;
  }
  kivra::app::MainWindow description;
  description.title = "bench";
  description.initial_state = [] { return kivra::app::SceneState::of(Blank{}); };
  auto app = std::make_shared<kivra::app::App>(std::move(description));
  g_handle = app->handle();
  std::jthread runner([] {
    benchmark::RunSpecifiedBenchmarks();
    g_handle->quit();
  });
  auto outcome = kivra::window::event_loop::run_configured(
      [app](const std::vector<kivra::window::DisplayRecord>& displays) { return std::move(*app).build(displays); },
      {}, false);
  runner.join();
  g_handle.reset();
  benchmark::Shutdown();
  if (!outcome) {
    std::fprintf(stderr, "kivra_app_bench: %s\n", outcome.error().message().c_str());
    return 1;
  }
  return 0;
}
