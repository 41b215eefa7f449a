#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <vector>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace {

TEST(Thread, KernelNamesAreCutToFifteenBytesOnCharacterBoundaries) {
  struct Case {
    const char* name;
    const char* full;
    const char* kernel;
  };
  const Case cases[] = {
      {"short name unchanged", "ctrl-c", "ctrl-c"},
      {"exactly fifteen bytes", "tavrin-listener", "tavrin-listener"},
      {"longer name cut", "tavrin-exit-deadline", "tavrin-exit-dea"},
      // "ö" is two bytes at offsets 14 and 15: it must not be split.
      {"multi-byte character kept whole", "tavrin-meetingö-x", "tavrin-meeting"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::kernel_thread_name(c.full), c.kernel) << c.name;
}

TEST(Thread, SpawnKeepsTheWholeNameAndSetsTheKernelName) {
  std::string seen, kernel;
  base::spawn("tavrin-meeting-events", [&] {
    seen = std::string(base::current_thread_name());
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel = buffer;
  }).join();
  EXPECT_EQ(seen, "tavrin-meeting-events");
  EXPECT_EQ(kernel, "tavrin-meeting-");
}

TEST(Thread, AnEscapingExceptionIsReportedAsThatThreadsPanic) {
  std::vector<base::PanicInfo> panics;
  auto previous = base::take_panic_hook();
  base::set_panic_hook([&](const base::PanicInfo& info) { panics.push_back(info); });
  base::spawn("worker", [] { throw std::runtime_error("boom"); }).join();
  base::spawn_unnamed([] { throw std::runtime_error("bang"); }).join();
  base::set_panic_hook(previous);
  ASSERT_EQ(panics.size(), 2u);
  EXPECT_EQ(panics[0].message, "boom");
  EXPECT_EQ(panics[0].thread, "worker");
  EXPECT_EQ(panics[1].message, "bang");
  EXPECT_EQ(panics[1].thread, "unnamed");
}

TEST(Thread, AWatchedThreadSaysWhetherItHasEndedAndWhetherItPanicked) {
  auto previous = base::take_panic_hook();
  base::set_panic_hook([](const base::PanicInfo&) {});
  struct Case {
    const char* name;
    bool throws;
    bool panicked;
  };
  const Case cases[] = {{"a function that returns", false, false}, {"a function that throws", true, true}};
  for (const auto& c : cases) {
    auto [release_tx, release] = base::channel<bool>(1);
    auto started = base::try_spawn_watched("watched", [release = std::move(release), throws = c.throws]() mutable {
      (void)release.recv();
      if (throws) throw std::runtime_error("watched thread fails");
    });
    ASSERT_TRUE(started) << c.name;
    base::WatchedThread thread = std::move(*started);
    EXPECT_FALSE(thread.finished()) << c.name << ": still held";
    ASSERT_TRUE(release_tx.send(true)) << c.name;
    while (!thread.finished()) std::this_thread::yield();
    EXPECT_EQ(thread.join(), c.panicked) << c.name;
    EXPECT_FALSE(thread.join()) << c.name << ": a second join has no thread to wait for";
  }
  // A thread watched by nobody reports no panic, and has finished once joined.
  base::WatchedThread unwatched(base::spawn("unwatched", [] { throw std::runtime_error("nobody hears"); }));
  EXPECT_FALSE(unwatched.finished());
  EXPECT_FALSE(unwatched.join());
  EXPECT_TRUE(unwatched.finished());
  // A detached thread runs on and leaves nothing to join.
  auto [done_tx, done] = base::channel<bool>(1);
  base::WatchedThread detached = base::spawn_watched("detached", [done_tx = std::move(done_tx)]() mutable {
    (void)done_tx.send(true);
  });
  detached.detach();
  EXPECT_FALSE(detached.joinable());
  EXPECT_FALSE(detached.join());
  EXPECT_TRUE(done.recv().has_value());
  base::set_panic_hook(previous);
}

TEST(Thread, EveryIndexRunsOnceAcrossTheHelpers) {
  for (const std::size_t threads : {1U, 3U, 40U}) {
    std::vector<std::atomic<int>> runs(25);
    base::for_each_index(runs.size(), threads, "index-test", [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i << " with " << threads;
  }
}

TEST(Thread, SpawnPassesAStopToken) {
  std::atomic<bool> stopped{false};
  {
    auto thread = base::spawn("waiter", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
  }  // the jthread asks for the stop and joins here
  EXPECT_TRUE(stopped);
}

TEST(Thread, FatalEndsTheProcessWithStatus101) {
  EXPECT_EXIT(base::fatal("Unable to install global subscriber"), ::testing::ExitedWithCode(101),
              "panicked at .*thread_test.cpp:[0-9]+:\nUnable to install global subscriber");
}

// The place is the one reports show: from the tree's folders down, however the build named the file.
TEST(Thread, FatalShowsWhereFromTheTreeDown) {
  EXPECT_EXIT(base::fatal("stopped here"), ::testing::ExitedWithCode(101),
              "panicked at libs/base/base/thread_test\\.cpp:[0-9]+:\nstopped here");
}

}  // namespace
