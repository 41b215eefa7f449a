// Whole-process start-up to exit of a control subcommand, next to the cheapest process there is;
// and the long-running modes' start-up: from the start of `tavrin app --hidden` (under an X server
// of its own) or `tavrin service` to its discovery file and a first answered `tavrin status`.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "run_blocking.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

void time_runs(benchmark::State& state, const std::vector<std::string>& argv) {
  int status = 0;
  for (auto _ : state) status = bench::run_blocking(argv);
  if (!WIFEXITED(status)) {
    state.SkipWithError("the process was killed by a signal");
    return;
  }
  state.counters["exit_status"] = WEXITSTATUS(status);
}

void BM_TavrinStatus(benchmark::State& state) {
  support::TempDir data;  // empty: nothing is running and nothing is stored
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().c_str(), 1);
  time_runs(state, {support::built(TAVRIN_EXE).string(), "status"});
  ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
}
BENCHMARK(BM_TavrinStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// One start per iteration, timed to the first answered status; the quit is not counted.
void time_to_first_status(benchmark::State& state, const std::vector<std::string>& mode) {
  x11test::Xvfb display;
  if (!display.ok()) {
    state.SkipWithError(display.why().c_str());
    return;
  }
  for (auto _ : state) {
    support::TempDir data;
    fs::create_directories(data / "run");
    fs::permissions(data / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = mode;
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.path().string();
    launch.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    support::Launch status = launch;
    status.args = {"status"};
    const auto start = std::chrono::steady_clock::now();
    support::Child app(launch);
    // An answer is whatever the running mode says: the service refuses control commands (status
    // 1), which is its answer; 3 is "not running".
    std::optional<std::chrono::steady_clock::duration> published;
    const bool answered = support::eventually([&] {
      if (!fs::exists(data / "local-api.json")) return false;
      if (!published) published = std::chrono::steady_clock::now() - start;
      const int code = support::run(status).status;
      return code == 0 || code == 1;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    app.signal(SIGTERM);
    app.wait();
    if (!answered) {
      state.SkipWithError("no answered status");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    // The discovery file alone, beside the first answer that the iteration's time is.
    state.counters["discovery_ms"] = std::chrono::duration<double, std::milli>(*published).count();
  }
}

void BM_AppToFirstStatus(benchmark::State& state) { time_to_first_status(state, {"app", "--hidden"}); }
BENCHMARK(BM_AppToFirstStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_ServiceToFirstStatus(benchmark::State& state) { time_to_first_status(state, {"service"}); }
BENCHMARK(BM_ServiceToFirstStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_BinTrue(benchmark::State& state) { time_runs(state, {"/bin/true"}); }
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
