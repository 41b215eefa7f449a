#include "desktop_shell/workers/process_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::desktop_shell::inline workers {
namespace {

using namespace std::chrono_literals;

TEST(ProcessWatch, KeepsTheLatestSnapshotAndWarnsOfAllButTheStatus) {
  base::log::Capture log;
  procwatch::Watcher watcher;
  watcher.name = "tavrin";
  watcher.footprint_warn = 1;  // any footprint warns
  watcher.status_every = 1h;   // the first sample gives one status line
  watcher.growth_window = 1h;
  watcher.cpu_window = 1h;
  testing::internal::CaptureStderr();
  auto thread = base::spawn("test-procwatch", [&](std::stop_token stop) { process_watch_loop(watcher, 20ms, stop); });
  // Two rounds: the second snapshot replaces the first.
  std::optional<procwatch::Snapshot> first;
  for (int i = 0; i < 500 && !first; ++i) {
    first = procwatch::LATEST.get();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, ::getpid());
  std::vector<char> ballast(8 << 20, 1);  // the footprint moves between rounds
  bool replaced = false;
  for (int i = 0; i < 500 && !replaced; ++i) {
    std::this_thread::sleep_for(5ms);
    const auto now = procwatch::LATEST.get();
    replaced = now->footprint != first->footprint || now->cpu_s != first->cpu_s;
  }
  EXPECT_TRUE(replaced);
  const auto asked = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrin: footprint"), std::string::npos) << err;
  EXPECT_NE(err.find("tavrin: warning: footprint"), std::string::npos) << err;
  // The footprint warning is logged; the status line only printed.
  const auto warnings = log.find("process watch");
  ASSERT_FALSE(warnings.empty());
  for (const auto& w : warnings) {
    EXPECT_EQ(w.target, "tavrin::macos_kivra");
    EXPECT_EQ(w.field("event")->rfind("tavrin: warning: ", 0), 0U) << *w.field("event");
  }
  (void)ballast;
}

}  // namespace
}  // namespace tavrin::desktop_shell::workers
