#include "procwatch/procwatch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace procwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

Snapshot sample(std::uint64_t footprint, double cpu_s = 0, std::vector<ThreadUsage> threads = {}) {
  Snapshot s;
  s.footprint = footprint;
  s.footprint_peak = footprint;
  s.resident = footprint;
  s.cpu_s = cpu_s;
  s.threads = std::move(threads);
  s.pid = 42;
  s.fds = 7;
  return s;
}

Watcher desktop_watcher() {
  Watcher w;
  w.name = "tavrin";
  w.interval = 10s;
  w.footprint_warn = kGiB;
  w.growth_warn = 256 * kMiB;
  w.cpu_warn = 0.8;
  w.growth_window = 60s;
  w.cpu_window = 60s;
  w.status_every = 3600s;
  return w;
}

std::vector<EventKind> kinds(const std::vector<Event>& events) {
  std::vector<EventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

TEST(FormatSize, Units) {
  struct Case {
    std::int64_t bytes;
    const char* expected;
  };
  const Case cases[] = {
      {512 * static_cast<std::int64_t>(kMiB), "512 MB"},
      {static_cast<std::int64_t>(1023.6 * kMiB), "1024 MB"},
      {static_cast<std::int64_t>(kGiB), "1.0 GB"},
      {static_cast<std::int64_t>(1.5 * kGiB), "1.5 GB"},
      {static_cast<std::int64_t>(9.99 * kGiB), "10.0 GB"},
      {static_cast<std::int64_t>(10 * kGiB), "10 GB"},
      {static_cast<std::int64_t>(12 * kGiB), "12 GB"},
      {-5, "0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.expected) << c.bytes;
}

TEST(SnapshotJson, CompactWithCleanNames) {
  Snapshot s = sample(3000, 2.5, {{"au\"d\\io\n", 1, 1.25}, {"\xc2\x85x\x7f", 2, 0.0004}, {"", 3, 0.5}});
  s.footprint_peak = 4000;
  s.resident = 5000;
  EXPECT_EQ(s.to_json(),
            "{\"pid\":42,\"footprint\":3000,\"footprint_peak\":4000,\"resident\":5000,\"cpu_s\":2.500,"
            "\"exited_cpu_s\":0.750,\"fds\":7,\"threads\":[{\"name\":\"audio\",\"cpu_s\":1.250},"
            "{\"name\":\"x\",\"cpu_s\":0.000},{\"name\":\"\",\"cpu_s\":0.500}],\"gauges\":{}}");
  // Threads with more CPU than the process (clock granularity) give no negative exited time.
  EXPECT_EQ(sample(0, 1.0, {{"a", 1, 1.2}}).exited_cpu_s(), 0.0);

  s.threads.clear();
  s.gauges = {{"models", 1000}};
  s.heap = Heap{{{"untagged", 600}}, 800, 900, 12, 64, 0, 0};
  EXPECT_EQ(s.to_json(),
            "{\"pid\":42,\"footprint\":3000,\"footprint_peak\":4000,\"resident\":5000,\"cpu_s\":2.500,"
            "\"exited_cpu_s\":2.500,\"fds\":7,\"threads\":[],\"heap\":{\"live\":800,\"peak\":900,"
            "\"allocations\":12,\"largest\":64,\"big_live\":0,\"big_blocks\":0,\"tags\":{\"untagged\":600}},"
            "\"gauges\":{\"models\":1000},\"unaccounted\":1200}");
}

TEST(Watcher, FirstSampleGivesStatusAndFootprintOnly) {
  Watcher w = desktop_watcher();
  const auto t0 = Instant{} + 1000s;
  EXPECT_EQ(kinds(w.observe(t0, sample(100 * kMiB, 50))), std::vector{EventKind::Status});

  Watcher big = desktop_watcher();
  const auto events = big.observe(t0, sample(2 * kGiB, 50));
  EXPECT_EQ(kinds(events), (std::vector{EventKind::Footprint, EventKind::Status}));
  EXPECT_EQ(events[0].text, "tavrin: warning: footprint 2.0 GB (peak 2.0 GB)");
  EXPECT_EQ(events[1].text,
            "tavrin: footprint 2.0 GB (peak 2.0 GB), resident 2.0 GB, CPU 50.0s (50.0s in exited threads), "
            "0 threads, 7 fds");
}

TEST(Watcher, FootprintWarnsAgainOnlyAfterDoubling) {
  Watcher w = desktop_watcher();
  w.status_every.reset();
  auto t = Instant{} + 1000s;
  std::vector<std::string> warnings;
  for (double gib : {0.9, 1.0, 1.5, 1.9, 2.1, 2.2}) {
    for (const auto& e : w.observe(t, sample(static_cast<std::uint64_t>(gib * kGiB))))
      if (e.kind == EventKind::Footprint) warnings.push_back(e.text);
    t += 300s;  // apart enough that the growth rule never sees a steady window
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"tavrin: warning: footprint 1.0 GB (peak 1.0 GB)",
                                                "tavrin: warning: footprint 2.1 GB (peak 2.1 GB)"}));
}

TEST(Watcher, GrowthMustBeSteadyAndIsNotRepeatedWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> mib;  // one sample every 10 s
    std::vector<std::size_t> warned_at;
  };
  const Case cases[] = {
      {"steady rise", {100, 150, 200, 250, 300, 350, 400}, {6}},
      {"one dip", {100, 150, 200, 190, 300, 350, 400}, {}},
      {"too little", {100, 120, 140, 160, 180, 200, 220}, {}},
      {"no second warning within 60 s", {100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750},
       {6, 12}},
  };
  for (const auto& c : cases) {
    Watcher w = desktop_watcher();
    w.status_every.reset();
    auto t = Instant{} + 1000s;
    std::vector<std::size_t> warned;
    for (std::size_t i = 0; i < c.mib.size(); ++i) {
      for (const auto& e : w.observe(t, sample(c.mib[i] * kMiB))) {
        if (e.kind != EventKind::Growth) continue;
        warned.push_back(i);
        if (i == 6) {
          EXPECT_EQ(e.text, "tavrin: warning: footprint grew 300 MB in 60s to 400 MB") << c.name;
        }
      }
      t += 10s;
    }
    EXPECT_EQ(warned, c.warned_at) << c.name;
    // Only the longer window's samples and one baseline are kept.
    EXPECT_LE(w.history.size(), 8u) << c.name;
  }
}

TEST(Watcher, CpuWarningNamesTheBusiestThreadsAndExitedOnes) {
  Watcher w = desktop_watcher();
  w.status_every.reset();
  const auto t0 = Instant{} + 1000s;
  const std::vector<ThreadUsage> before = {{"main", 1, 10}, {"audio", 2, 5}, {"worker", 3, 1}, {"", 4, 0}};
  EXPECT_TRUE(w.observe(t0, sample(kMiB, 16, before)).empty());
  // Too early for the CPU window.
  EXPECT_TRUE(w.observe(t0 + 30s, sample(kMiB, 40, before)).empty());

  // Over 60 s: main 6 s, audio 30 s, the unnamed one 3 s, and 15 s in a thread that has ended.
  const std::vector<ThreadUsage> after = {{"main", 1, 16}, {"audio", 2, 35}, {"", 4, 3}};
  const auto events = w.observe(t0 + 60s, sample(kMiB, 16 + 54, after));
  ASSERT_EQ(kinds(events), std::vector{EventKind::Cpu});
  EXPECT_EQ(events[0].text, "tavrin: warning: 90% CPU over 60s: audio 50%, exited threads 25%, main 10%, unnamed 5%");
  // Not again within the window.
  EXPECT_TRUE(w.observe(t0 + 70s, sample(kMiB, 80, after)).empty());
}

TEST(Watcher, StatusLineComesAgainAfterItsPeriod) {
  Watcher w = desktop_watcher();
  auto t = Instant{} + 1000s;
  std::size_t statuses = 0;
  for (int i = 0; i <= 720; ++i) {  // two hours of samples every 10 s
    for (const auto& e : w.observe(t, sample(kMiB))) statuses += e.kind == EventKind::Status;
    t += 10s;
  }
  EXPECT_EQ(statuses, 3u);
}

TEST(Snapshot, MeasuresThisProcess) {
  std::atomic<bool> done{false};
  std::atomic<bool> named{false};
  auto busy = base::spawn("pw-busy-thread-long-name", [&] {
    named = true;
    while (!done) {
    }
  });
  while (!named) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);

  const auto before = snapshot();
  ASSERT_TRUE(before.has_value());
  const auto after = [] {
    std::vector<base::Fd> fds;
    for (int i = 0; i < 3; ++i) fds.push_back(base::file::open("/dev/null", O_RDONLY).value());
    return snapshot();
  }();
  done = true;
  busy.join();

  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->pid, ::getpid());
  EXPECT_EQ(after->fds, before->fds + 3);
  EXPECT_GT(after->footprint, 0u);
  EXPECT_GE(after->footprint_peak, after->footprint);
  EXPECT_GT(after->resident, 0u);
  EXPECT_GT(after->cpu_s, 0.0);
  EXPECT_TRUE(after->gauges.empty());
  EXPECT_FALSE(after->heap.has_value());
  // The kernel keeps 15 bytes of a thread's name.
  const auto found = std::ranges::find(after->threads, std::string("pw-busy-thread-"), &ThreadUsage::name);
  ASSERT_NE(found, after->threads.end());
  EXPECT_GT(found->cpu_s, 0.0);
  EXPECT_TRUE(base::json::parse(after->to_json()).has_value());

  EXPECT_FALSE(snapshot_of(0x7ffffff0).has_value());

  // The footprint alone is the snapshot's figure, give or take what the process dirtied between.
  const auto alone = own_footprint();
  const auto whole = snapshot();
  ASSERT_TRUE(alone && whole);
  EXPECT_NEAR(static_cast<double>(*alone), static_cast<double>(whole->footprint), 8.0 * 1024 * 1024);
}

TEST(Watch, RunsOnItsThreadAndStopsAtOnce) {
  base::log::Capture capture;
  std::mutex mutex;
  std::vector<Event> seen;
  Watcher w = desktop_watcher();
  w.footprint_warn = 1;  // any footprint warns, so the log line shows too
  w.interval = 3600s;
  auto thread = start("procwatch", w, [&](const Event& e) {
    report_event(e, "tavrin::macos_kivra");
    std::lock_guard lock(mutex);
    seen.push_back(e);
  });
  ASSERT_TRUE(thread.has_value());
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (seen.size() >= 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const auto asked = Clock::now();
  thread->request_stop();
  thread->join();
  EXPECT_LT(Clock::now() - asked, 5s);

  ASSERT_EQ(kinds(seen), (std::vector{EventKind::Footprint, EventKind::Status}));
  const auto warnings = capture.find("process watch");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "tavrin::macos_kivra");
  EXPECT_EQ(warnings[0].field("event"), seen[0].text);
  EXPECT_EQ(warnings[0].thread, "procwatch");
}

}  // namespace
}  // namespace procwatch
