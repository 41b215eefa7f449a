// A live chapter tick that skips, over an hour of rolling transcript read through the transcript
// cache, against reading the lines alone: counting words must not cost more than reading. Goal:
// the tick takes at most 1.5 times the read.

#include <benchmark/benchmark.h>

#include <string>

#include "meeting/chapters/live_chapters.hpp"
#include "meeting/manifest.hpp"
#include "meeting/store.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavrin::meeting;

// One meeting "m1" with a line every 5 s for an hour.
struct HourMeeting {
  support::TempDir dir;
  HourMeeting() {
    const auto folder = dir / "m1";
    std::filesystem::create_directories(folder);
    MeetingManifest manifest;
    manifest.id = "m1";
    manifest.status = MeetingStatus::recording;
    (void)write_manifest(folder, manifest);
    std::string text;
    for (std::uint64_t at = 0; at < 3'600'000; at += 5'000) {
      TranscriptEntry entry{MeetingSource::system, at, at + 4'500,
                            "we talked about the budget and the hiring plan for the next quarter", {}, {}};
      text += entry_line(entry) + "\n";
    }
    support::write_file(folder / "transcript.rolling.ndjson", text);
  }
};

void BM_TranscriptCacheLines(benchmark::State& state) {
  HourMeeting meeting;
  TranscriptCache cache(meeting.dir.path());
  for (auto _ : state) benchmark::DoNotOptimize(cache.lines("m1"));
}
BENCHMARK(BM_TranscriptCacheLines);

void BM_LiveChapterSkippedTick(benchmark::State& state) {
  HourMeeting meeting;
  TranscriptCache cache(meeting.dir.path());
  for (auto _ : state) {
    auto lines = cache.lines("m1");
    // Covered to 100 s before the end: the tick reads, counts and skips.
    benchmark::DoNotOptimize(chapters::pass_due(*lines, 3'500'000, 0));
  }
}
BENCHMARK(BM_LiveChapterSkippedTick);

}  // namespace

BENCHMARK_MAIN();
