// The window's meetings feed over 1,000 generated meetings of about 30 minutes of transcript each
// (60 MB of transcripts, as mcp_search_bench writes them): the first poll of a new feed, which is
// what the first click on Meetings waits for, and a poll a second later with nothing changed,
// which an open pane makes once a second. The anchor is the same feed over an empty meetings
// folder. The counters give the meetings listed and what the first answer and the feed keep in
// memory (the growth of the RSS while both are held, in KiB), against the goal of 50 MiB more
// than with no meetings. TAVRIN_BENCH_MEETINGS sets a smaller corpus for a quick run.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavrin::kivra_ui::meetings_host::MeetingsAnswer;
using tavrin::kivra_ui::meetings_host::MeetingsFeed;

constexpr std::uint64_t kStart = 1'767'621'900'000;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// An app data folder with `count` meetings of 360 lines, 5 s each, of words drawn by a fixed
// pseudo-random walk.
struct Corpus {
  explicit Corpus(int count) {
    static const char* const kWords[] = {"budget", "team",   "launch", "customer", "plan",    "week",   "design",
                                         "review", "number", "sales",  "hiring",   "office",  "update", "issue",
                                         "quarter", "road",  "map",    "data",     "report",  "call",   "next",
                                         "time",   "idea",   "price",  "we",       "should",  "think",  "about"};
    fs::create_directories(dir.path() / "meetings");
    write(dir.path() / "settings.json", R"({"ui_language": "en", "meetings": {"enabled": true}})");
    std::uint32_t state = 7;
    for (int m = 0; m < count; ++m) {
      const fs::path folder = dir.path() / "meetings" / ("meeting-" + std::to_string(100000 + m));
      fs::create_directories(folder);
      write(folder / "manifest.json",
            R"({"schema_version":1,"id":"x","title":"Meeting )" + std::to_string(m) +
                R"(","status":"complete","created_at_ms":)" + std::to_string(kStart - m * 3'600'000ULL) +
                R"(,"duration_ms":1800000,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
      std::string lines;
      for (int l = 0; l < 360; ++l) {
        std::string text;
        for (int w = 0; w < 14; ++w) {
          state = state * 1'103'515'245U + 12'345U;
          text += std::string(w == 0 ? "" : " ") + kWords[(state >> 16) % std::size(kWords)];
        }
        lines += R"({"source":")" + std::string(l % 2 == 0 ? "microphone" : "system") + R"(","start_ms":)" +
                 std::to_string(l * 5000) + R"(,"end_ms":)" + std::to_string(l * 5000 + 4500) + R"(,"text":")" + text +
                 "\"}\n";
      }
      write(folder / "transcript.ndjson", lines);
      write(folder / "transcript.md", "# Meeting\n");
    }
  }
  support::TempDir dir;
};

int corpus_size() {
  const char* env = std::getenv("TAVRIN_BENCH_MEETINGS");
  return env != nullptr ? std::atoi(env) : 1000;
}

const Corpus& corpus(bool empty) {
  static const Corpus none(0);
  static const Corpus full(corpus_size());
  return empty ? none : full;
}

void use(const Corpus& c) { ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", c.dir.path().c_str(), 1); }

std::size_t listed(const std::optional<MeetingsAnswer>& answer) {
  const auto* items = answer ? std::get_if<0>(&*answer) : nullptr;
  return items != nullptr ? items->size() : 0;
}

void first_poll(benchmark::State& state, bool empty) {
  use(corpus(empty));
  std::size_t count = 0;
  double kept_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    const long before = rss_kib();
    state.ResumeTiming();
    MeetingsFeed feed;
    const auto answer = poll_meetings(feed);
    state.PauseTiming();
    count = listed(answer);
    // The window holds the answer as long as the feed holds its own copy.
    kept_kib = static_cast<double>(rss_kib() - before);
    state.ResumeTiming();
  }
  state.counters["meetings"] = static_cast<double>(count);
  state.counters["kept_kib"] = kept_kib;
}

void steady_poll(benchmark::State& state, bool empty) {
  use(corpus(empty));
  MeetingsFeed feed;
  auto now = std::chrono::steady_clock::now();
  feed.monotonic = [&now] { return now; };
  const auto first = poll_meetings(feed);
  for (auto _ : state) {
    now += std::chrono::milliseconds(1100);
    benchmark::DoNotOptimize(poll_meetings(feed));
  }
  state.counters["meetings"] = static_cast<double>(listed(first));
}

void BM_MeetingsFeedFirstPoll(benchmark::State& state) { first_poll(state, false); }
void BM_MeetingsFeedFirstPollNoMeetings(benchmark::State& state) { first_poll(state, true); }
void BM_MeetingsFeedSteadyPoll(benchmark::State& state) { steady_poll(state, false); }
void BM_MeetingsFeedSteadyPollNoMeetings(benchmark::State& state) { steady_poll(state, true); }

}  // namespace

BENCHMARK(BM_MeetingsFeedFirstPoll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeetingsFeedFirstPollNoMeetings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsFeedSteadyPoll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MeetingsFeedSteadyPollNoMeetings)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
