// The Meetings pane's feed over a meetings folder on disk, as the window's first click on
// Meetings and the open pane run it: 1,000 generated meetings of 360 lines each (about 60 MB of
// transcript) next to the same feed over a folder with no meetings, the pane's anchor.
// Counters: list_ms, the first poll's time (the list a first click shows, read from a cold
// catalogue); added_rss_kb, what the list and the catalogue keep resident; idle_cpu_ms_per_s, the
// CPU of the polls of a minute in which nothing changes (the open pane asks once a second); and
// idle_reloads, how many of those polls read the folder again; open_ms, a poll that opens one
// meeting (its whole transcript read for its item); search_ms, a poll that answers a new search
// of the transcripts, and searched_rss_kb what is resident then; search_poll_ms, search_answer_ms
// and search_take_ms, the same with the search on its own thread, as the app runs it; worker_poll_ms and
// worker_list_ms, the first list through the feed's own thread. Goals: a list within 100 ms,
// within 50 MiB of the empty folder's memory, and the idle CPU of the empty folder.
// TAVRIN_BENCH_MEETINGS sets a smaller corpus for a quick run.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app_data.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "proc_cpu.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavrin::kivra_ui::meetings_host::FeedSearch;
using tavrin::kivra_ui::meetings_host::MeetingsFeed;


double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}


void BM_MeetingsFolder(benchmark::State& bench) {
  const char* env = std::getenv("TAVRIN_BENCH_MEETINGS");
  const int count = bench.range(0) == 0 ? 0 : (env != nullptr ? std::atoi(env) : static_cast<int>(bench.range(0)));
  support::TempDir data;
  bench::write_meetings(data / "meetings", count);
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().c_str(), 1);
  for (auto _ : bench) {
    ::malloc_trim(0);
    const double rss_before = bench::resident_kb(::getpid()).value_or(0);
    auto clock = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    MeetingsFeed feed;
    feed.monotonic = [&clock] { return clock; };
    const auto began = std::chrono::steady_clock::now();
    const auto list = tavrin::kivra_ui::meetings_host::poll_meetings(feed);
    const double list_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    benchmark::DoNotOptimize(list);
    const double rss_after = bench::resident_kb(::getpid()).value_or(0);
    // A minute of the open pane's polls, one a second, with nothing changed.
    const auto reloads = feed.reloads;
    const double cpu_before = thread_cpu_ms();
    for (int second = 0; second < 60; ++second) {
      clock += std::chrono::milliseconds(1'001);
      benchmark::DoNotOptimize(tavrin::kivra_ui::meetings_host::poll_meetings(feed));
    }
    bench.counters["list_ms"] = list_ms;
    bench.counters["added_rss_kb"] = rss_after - rss_before;
    bench.counters["idle_cpu_ms_per_s"] = (thread_cpu_ms() - cpu_before) / 60.0;
    bench.counters["idle_reloads"] = static_cast<double>(feed.reloads - reloads);
    // Opening the newest meeting, as a click on its row asks the feed for it.
    if (count > 0) {
      feed.open = "meeting-100000";
      const auto opening = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(tavrin::kivra_ui::meetings_host::poll_meetings(feed));
      bench.counters["open_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count();
      // A search typed into the pane: which transcripts hold a word none of them holds, every
      // transcript read to its end (compare `grep -r -i -l -F quarterly` over the folder).
      feed.search = "quarterly";
      const auto searching = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(tavrin::kivra_ui::meetings_host::poll_meetings(feed));
      bench.counters["search_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - searching).count();
      // What the list keeps with a meeting open and a search answered.
      bench.counters["searched_rss_kb"] = bench::resident_kb(::getpid()).value_or(0) - rss_before;
      // The same search of another word with the window's searcher, as the app's host runs it:
      // search_poll_ms is what the poll that asks costs the window's thread (search_ms above is
      // its anchor, the search within the poll), search_answer_ms when the answer is there for
      // the window's next poll to take.
      feed.searcher = std::make_unique<FeedSearch>([] {});
      feed.search = "monthly";
      const auto asking = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(tavrin::kivra_ui::meetings_host::poll_meetings(feed));
      bench.counters["search_poll_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asking).count();
      while (feed.searcher->busy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      bench.counters["search_answer_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asking).count();
      const auto taking = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(tavrin::kivra_ui::meetings_host::poll_meetings(feed));
      bench.counters["search_take_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taking).count();
    }
    // The first list through the feed's own thread, as the app's window reads it: worker_poll_ms
    // is what the window's poll costs its thread (list_ms above is its anchor, the read within the
    // poll), worker_list_ms when the list is there for a later poll to take.
    tavrin::kivra_ui::meetings_host::FeedWorker worker([] {});
    const auto asking = std::chrono::steady_clock::now();
    auto first = worker.poll(std::nullopt, "");
    bench.counters["worker_poll_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asking).count();
    while (!first) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      first = worker.poll(std::nullopt, "");
    }
    bench.counters["worker_list_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asking).count();
  }
  ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
}
BENCHMARK(BM_MeetingsFolder)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
