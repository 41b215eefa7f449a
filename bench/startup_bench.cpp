// Whole-process start-up to exit of a control subcommand, next to the cheapest process there is.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "run_blocking.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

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

void BM_BinTrue(benchmark::State& state) { time_runs(state, {"/bin/true"}); }
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
