// The desktop app's launch as a user sees it: from the start of `tavrin app` (onboarding not
// complete, under an X server of its own, drawing on lavapipe) until its main window "Tavrin" is
// mapped, next to xterm's start until its window on the same kind of display. The ratio of the two
// medians is the note's figure.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

// Whether a mapped window is named exactly `name`; xdotool's --sync would wait without a bound.
bool mapped(const std::string& name) {
  std::string out;
  return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out) == 0 && !out.empty();
}

void time_to_window(benchmark::State& state, const std::string& name, const std::function<support::Launch()>& make) {
  x11test::Xvfb display;
  if (!display.ok()) {
    state.SkipWithError(display.why().c_str());
    return;
  }
  if (!x11test::have("xdotool")) {
    state.SkipWithError("xdotool is not installed");
    return;
  }
  for (auto _ : state) {
    const auto launch = make();
    const auto start = std::chrono::steady_clock::now();
    support::Child child(launch);
    const bool shown = x11test::eventually([&] { return mapped(name); }, std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    child.signal(SIGTERM);
    child.wait();
    if (!shown) {
      state.SkipWithError(("no mapped window " + name).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}

void BM_TavrinAppToMappedWindow(benchmark::State& state) {
  support::TempDir data;
  time_to_window(state, "Tavrin", [&] {
    // A fresh data folder each time: onboarding is not complete, so the window opens at launch.
    fs::remove_all(data / "app");
    fs::create_directories(data / "app" / "run");
    fs::permissions(data / "app" / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = {"app"};
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = (data / "app").string();
    launch.env["XDG_RUNTIME_DIR"] = (data / "app" / "run").string();
    launch.env["XDG_CONFIG_HOME"] = (data / "app" / "config").string();
    launch.env["XDG_CACHE_HOME"] = (data / "app" / "cache").string();
    return launch;
  });
}
BENCHMARK(BM_TavrinAppToMappedWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_XtermToMappedWindow(benchmark::State& state) {
  if (!x11test::have("xterm")) {
    state.SkipWithError("xterm is not installed");
    return;
  }
  time_to_window(state, "launch-bench-xterm", [] {
    support::Launch launch;
    launch.program = x11test::find_program("xterm");
    launch.args = {"-T", "launch-bench-xterm", "-e", "sleep", "60"};
    return launch;
  });
}
BENCHMARK(BM_XtermToMappedWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
