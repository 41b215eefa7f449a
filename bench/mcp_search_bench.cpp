// search_transcripts over 1,000 generated meetings of about 30 minutes of transcript each, from a
// cold start of `tavrin mcp` (the handshake, one search, the end of input), next to `grep -ri` of
// the same word over the same transcript files. The goal is within 0.7x of grep and 48 MiB; the
// counters give the ratio's parts and the peak memory of the server (max RSS, in KiB, a floor:
// posix_spawn children inherit the benchmark's own, so take peaks with /usr/bin/time); a first
// run also gives what the server keeps once it has answered (its RSS then, in KiB) and the size of
// the index it wrote next to the size of the transcript text. The first run of a folder reads
// every transcript and writes the search index; later runs read the folder's records file, look
// at each meeting's folder and files without opening them, rank from the entries of the meetings
// that hold a word searched for (of each, only those words' postings), and read the transcripts
// of the hits shown only (the app data folder is the corpus's own, so each benchmark starts from
// a known index).
// A search for "pricing", whose stem every generated meeting holds, gives the same figures for a
// word whose hits are in every meeting: the server ranks one meeting at a time and keeps only the
// hits it shows.
// `tavrin meetings list` over the same folder is timed next to `jq` reading every manifest; the
// goals are within 1.5x of jq and a peak of 64 MiB; `tavrin meetings search` of the common word
// gives its time and peak beside them.
// TAVRIN_BENCH_MEETINGS sets a smaller corpus for a quick run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs `argv` with standard input from `input` and output to /dev/null, `env` added to the
// environment; returns the wait status and the child's peak RSS in KiB.
std::pair<int, long> run_with_input(std::vector<std::string> argv, const fs::path& input,
                                    std::vector<std::string> env = {}) {
  const auto args = pointers(argv);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  const auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  return {status, usage.ru_maxrss};
}

// The resident set of a server that has answered `input` and still runs, in KiB: the input is
// written, the answer to its last request read, and only then is the input closed.
long kept_after_answer(std::vector<std::string> argv, const std::string& input, int answers) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto args = pointers(argv);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  long kept = -1;
  if (spawned == 0 && ::write(to_child[1], input.data(), input.size()) == static_cast<ssize_t>(input.size())) {
    char buffer[65536];
    int lines = 0;
    for (ssize_t n; lines < answers && (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n' ? 1 : 0;
    }
    if (FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld", &kept) == 1) break;
      }
      std::fclose(status);
    }
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return kept;
}

std::uintmax_t bytes_under(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

struct Corpus {
  Corpus();
  support::TempDir dir;
  fs::path meetings() const { return dir.path() / "meetings"; }
  fs::path data() const { return dir.path() / "data"; }
  std::uintmax_t text_bytes = 0;  // of the lines' texts, without their JSON
  std::vector<std::string> manifests;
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
        c.text_bytes += text.size();
        lines += R"({"source":")" + std::string(l % 2 == 0 ? "microphone" : "system") + R"(","start_ms":)" +
                 std::to_string(l * 5000) + R"(,"end_ms":)" + std::to_string(l * 5000 + 4500) + R"(,"text":")" + text +
                 "\"}\n";
      }
      support::write_file(folder / "manifest.json", manifest);
      c.manifests.push_back((folder / "manifest.json").string());
      support::write_file(folder / "transcript.ndjson", lines);
      support::write_file(folder / "transcript.md", "# Meeting\n");
    }
    // The handshake and one search, as an assistant sends them.
    for (const std::string query : {"brix", "pricing"}) {
      support::write_file(
          c.dir.path() / (query + ".ndjson"),
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})"
          "\n"
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
          "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_transcripts","arguments":{"query":")" +
              query + "\"}}}\n");
    }
    fs::create_directories(c.data());
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", c.data().c_str(), 1);
}

const Corpus& corpus() {
  static const Corpus made;
  return made;
}

// A cold start of the server searching `query`; `first_run` removes the search index before each one.
void mcp_search(benchmark::State& state, const std::string& query, bool first_run) {
  const Corpus& c = corpus();
  const std::vector<std::string> server = {support::built(TAVRIN_EXE).string(), "mcp", "--meetings-dir",
                                           c.meetings().string()};
  const fs::path input = c.dir.path() / (query + ".ndjson");
  // A cold start with the index there: one untimed run writes it when no run did before.
  if (!first_run) run_with_input(server, input);
  std::pair<int, long> outcome{0, 0};
  long peak = 0;
  for (auto _ : state) {
    if (first_run) {
      state.PauseTiming();
      fs::remove_all(c.data() / "caches");
      state.ResumeTiming();
    }
    outcome = run_with_input(server, input);
    peak = std::max(peak, outcome.second);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
  state.counters["exit_status"] = WIFEXITED(outcome.first) ? WEXITSTATUS(outcome.first) : -1;
  // What the server keeps once it has answered: after building the index on a first run, after
  // reading it on a later one.
  if (first_run) fs::remove_all(c.data() / "caches");
  state.counters["kept_rss_kib"] = static_cast<double>(kept_after_answer(server, support::read_file(input), 2));
  if (first_run) {
    state.counters["index_bytes"] = static_cast<double>(bytes_under(c.data() / "caches"));
    state.counters["text_bytes"] = static_cast<double>(c.text_bytes);
  }
}

void BM_McpSearchColdStart(benchmark::State& state) { mcp_search(state, "brix", false); }
void BM_McpSearchFirstRunBuildsIndex(benchmark::State& state) { mcp_search(state, "brix", true); }
void BM_McpSearchCommonWord(benchmark::State& state) { mcp_search(state, "pricing", false); }
void BM_McpSearchCommonWordFirstRun(benchmark::State& state) { mcp_search(state, "pricing", true); }
BENCHMARK(BM_McpSearchFirstRunBuildsIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_McpSearchColdStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_McpSearchCommonWordFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_McpSearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GrepSameWord(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    run_with_input({"/usr/bin/grep", "-ri", "brix", c.meetings().string()}, "/dev/null");
  }
}
BENCHMARK(BM_GrepSameWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The twenty newest rows, as a person lists them.
void BM_MeetingsList(benchmark::State& state) {
  const Corpus& c = corpus();
  // The listing reads "meetings" in the app data folder: the corpus's own folder is that.
  const std::vector<std::string> env = {"TAVRIN_APPLICATION_SUPPORT_DIR=" + c.dir.path().string()};
  long peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, run_with_input({support::built(TAVRIN_EXE).string(), "meetings", "list"}, "/dev/null", env).second);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_MeetingsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// `tavrin meetings search` of the word every meeting holds, which reads every transcript.
void BM_MeetingsSearchCommonWord(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::vector<std::string> env = {"TAVRIN_APPLICATION_SUPPORT_DIR=" + c.dir.path().string()};
  long peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, run_with_input({support::built(TAVRIN_EXE).string(), "meetings", "search", "pricing"},
                                         "/dev/null", env).second);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_MeetingsSearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: jq reading every manifest for what a row shows of it.
void BM_JqManifests(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<std::string> argv = {"/usr/bin/jq", "-c", "{id, title, status, created_at_ms, duration_ms}"};
  argv.insert(argv.end(), c.manifests.begin(), c.manifests.end());
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, run_with_input(argv, "/dev/null").second);
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_JqManifests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
