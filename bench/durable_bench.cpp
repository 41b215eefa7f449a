// The digest of a large file (a downloaded model is hundreds of MiB), next to the system's own
// sha256sum on the same file.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "durable/durable.hpp"
#include "run_blocking.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t FILE_SIZE = std::size_t{256} << 20;

// One file for every benchmark of the program, made on first use and removed at exit.
const std::filesystem::path& big_file() {
  static support::TempDir dir;
  static const std::filesystem::path path = [] {
    const auto file = dir / "big.bin";
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 engine(42);
    std::vector<std::uint64_t> chunk((1 << 20) / sizeof(std::uint64_t));
    for (std::size_t written = 0; written < FILE_SIZE; written += 1 << 20) {
      for (auto& word : chunk) word = engine();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(1 << 20));
    }
    return file;
  }();
  return path;
}

void BM_Sha256File(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    auto digest = tavrin::durable::sha256_file(file);
    if (!digest) {
      state.SkipWithError(digest.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_Sha256sumProgram(benchmark::State& state) {
  const auto& file = big_file();
  // Both compute the same thing, checked once outside the timing.
  const std::string ours = tavrin::durable::sha256_file(file).value_or("");
  support::Launch launch;
  launch.program = "/usr/bin/sha256sum";
  launch.args = {file.string()};
  if (const auto outcome = support::run(launch); outcome.status != 0 || outcome.out.rfind(ours, 0) != 0) {
    state.SkipWithError("sha256sum failed or disagrees with sha256_file");
    return;
  }
  for (auto _ : state) {
    const int status = bench::run_blocking({"/usr/bin/sha256sum", file.string()});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_Sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
