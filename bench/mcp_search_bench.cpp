// search_transcripts over 1,000 generated meetings of about 30 minutes of transcript each, from a
// cold start of `tavrin mcp` (the handshake, one search, the end of input), next to `grep -ri` of
// the same word over the same transcript files. The goal is within 2x of grep; the counters give
// the ratio's parts and the peak memory of the server (max RSS of the children, in KiB). The
// first run of a folder reads every transcript and writes the search index; later runs read the
// index (the app data folder is the corpus's own, so each benchmark starts from a known index).
// TAVRIN_BENCH_MEETINGS sets a smaller corpus for a quick run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kStart = 1'767'621'900'000;

// Runs `argv` with standard input from `input` and output to /dev/null; returns the wait status.
int run_with_input(std::vector<std::string> argv, const fs::path& input) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

struct Corpus {
  Corpus();
  support::TempDir dir;
  fs::path meetings() const { return dir.path() / "meetings"; }
  fs::path data() const { return dir.path() / "data"; }
};

// Meetings of 360 lines, 5 s each, of words drawn by a fixed pseudo-random walk; one meeting in
// fifty says "Brix".
Corpus::Corpus() {
    Corpus& c = *this;
    const char* env = std::getenv("TAVRIN_BENCH_MEETINGS");
    const int count = env != nullptr ? std::atoi(env) : 1000;
    static const char* const kWords[] = {"budget", "team",   "launch", "customer", "plan",    "week",   "design",
                                         "review", "number", "sales",  "hiring",   "office",  "update", "issue",
                                         "quarter", "road",  "map",    "data",     "report",  "call",   "next",
                                         "time",   "idea",   "price",  "we",       "should",  "think",  "about"};
    std::uint32_t state = 7;
    for (int m = 0; m < count; ++m) {
      const fs::path folder = c.meetings() / ("meeting-" + std::to_string(100000 + m));
      fs::create_directories(folder);
      std::string manifest = R"({"schema_version":1,"id":"x","title":"Meeting )" + std::to_string(m) +
                             R"(","status":"complete","created_at_ms":)" + std::to_string(kStart - m * 3'600'000ULL) +
                             R"(,"duration_ms":1800000,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                             R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})";
      std::string lines;
      for (int l = 0; l < 360; ++l) {
        std::string text;
        for (int w = 0; w < 14; ++w) {
          state = state * 1'103'515'245U + 12'345U;
          text += std::string(w == 0 ? "" : " ") + kWords[(state >> 16) % std::size(kWords)];
        }
        if (m % 50 == 7 && l == 100) text += " and the Brix pricing";
        lines += R"({"source":")" + std::string(l % 2 == 0 ? "microphone" : "system") + R"(","start_ms":)" +
                 std::to_string(l * 5000) + R"(,"end_ms":)" + std::to_string(l * 5000 + 4500) + R"(,"text":")" + text +
                 "\"}\n";
      }
      support::write_file(folder / "manifest.json", manifest);
      support::write_file(folder / "transcript.ndjson", lines);
      support::write_file(folder / "transcript.md", "# Meeting\n");
    }
    support::write_file(
        c.dir.path() / "input.ndjson",
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_transcripts","arguments":{"query":"brix"}}})"
        "\n");
    fs::create_directories(c.data());
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", c.data().c_str(), 1);
}

const Corpus& corpus() {
  static const Corpus made;
  return made;
}

// A cold start of the server; `first_run` removes the search index before each one.
void mcp_search(benchmark::State& state, bool first_run) {
  const Corpus& c = corpus();
  const std::vector<std::string> server = {support::built(TAVRIN_EXE).string(), "mcp", "--meetings-dir",
                                           c.meetings().string()};
  // A cold start with the index there: one untimed run writes it when no run did before.
  if (!first_run) run_with_input(server, c.dir.path() / "input.ndjson");
  int status = 0;
  for (auto _ : state) {
    if (first_run) {
      state.PauseTiming();
      fs::remove_all(c.data() / "caches");
      state.ResumeTiming();
    }
    status = run_with_input(server, c.dir.path() / "input.ndjson");
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.counters["exit_status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_McpSearchColdStart(benchmark::State& state) { mcp_search(state, false); }
void BM_McpSearchFirstRunBuildsIndex(benchmark::State& state) { mcp_search(state, true); }
BENCHMARK(BM_McpSearchFirstRunBuildsIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_McpSearchColdStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GrepSameWord(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    run_with_input({"/usr/bin/grep", "-ri", "brix", c.meetings().string()}, "/dev/null");
  }
}
BENCHMARK(BM_GrepSameWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
