#include "capture_host/screen_access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::capture_host::screen_access {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ScreenAccessTest : public ::testing::Test {
 protected:
  void TearDown() override { install_checks_for_tests(std::nullopt); }
};

// Waits up to 30 s for the background probe to store its answer.
bool eventually_remembered() {
  const auto until = Clock::now() + 30s;
  while (!remembered() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  return remembered().has_value();
}

TEST_F(ScreenAccessTest, TheFreshCheckReadsTheHelperThenProbes) {
  struct Row {
    std::optional<bool> helper;
    bool probe;
    ScreenAccess expected;
    std::size_t restart_lines;
  };
  const Row rows[] = {
      {std::nullopt, true, ScreenAccess::Denied, 0},
      {false, true, ScreenAccess::Denied, 0},
      {true, false, ScreenAccess::NeedsRestart, 1},
      {true, true, ScreenAccess::Granted, 0},
  };
  for (const auto& row : rows) {
    Checks checks;
    checks.preflight = [] { return false; };
    checks.helper_granted = [&] { return row.helper; };
    checks.probe = [&] { return row.probe; };
    install_checks_for_tests(checks);
    base::log::Capture log;
    EXPECT_EQ(status(), row.expected);
    EXPECT_EQ(log.find("Screen Recording is granted but needs Tavrin to restart").size(), row.restart_lines);
    EXPECT_EQ(remembered()->access, row.expected);
  }
}

TEST_F(ScreenAccessTest, RefreshingStartsOneProbeAndKeepsItsAnswerTwoSeconds) {
  std::atomic<Clock::time_point> now{Clock::now()};
  std::atomic<int> probes{0};
  std::atomic<bool> release{false};
  Checks checks;
  checks.preflight = [] { return false; };
  checks.check_afresh = [&] {
    ++probes;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    return ScreenAccess::Granted;
  };
  checks.now = [&] { return now.load(); };
  install_checks_for_tests(checks);

  EXPECT_EQ(refresh_status(), ScreenAccess::Denied);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refresh_status(), ScreenAccess::Denied);  // the probe still runs: no second one
  release = true;
  ASSERT_TRUE(eventually_remembered());
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(refresh_status(), ScreenAccess::Granted);

  const auto stored = remembered()->at;
  now = stored + 1900ms;
  EXPECT_EQ(refresh_status(), ScreenAccess::Granted);
  EXPECT_EQ(probes.load(), 1);
  now = stored + 2000ms;
  (void)refresh_status();
  const auto until = Clock::now() + 30s;
  while (probes.load() < 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(probes.load(), 2);
  std::this_thread::sleep_for(20ms);
}

TEST_F(ScreenAccessTest, APositivePreflightWinsOverACachedDenial) {
  std::atomic<bool> preflight_answer{false};
  Checks checks;
  checks.preflight = [&] { return preflight_answer.load(); };
  checks.check_afresh = [] { return ScreenAccess::Denied; };
  install_checks_for_tests(checks);
  EXPECT_EQ(status(), ScreenAccess::Denied);
  preflight_answer = true;
  EXPECT_EQ(refresh_status(), ScreenAccess::Granted);
  EXPECT_EQ(status(), ScreenAccess::Granted);
}

TEST_F(ScreenAccessTest, TheHelpersReportIsRead) {
  support::TempDir scratch;
  const auto write_helper = [&](const std::string& body) {
    const auto path = scratch / "marvex-helper";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body).c_str(), f);
    std::fclose(f);
    ::chmod(path.c_str(), 0755);
    return path;
  };
  support::ScopedEnv helper("MARVEX_HELPER", write_helper("").string());
  struct Row {
    std::string script;
    ScreenAccess expected;
  };
  const Row rows[] = {
      {"echo '{\"screen-recording\":\"granted\",\"camera\":\"denied\"}'\n", ScreenAccess::Granted},
      {"echo '{\"screen-recording\":\"denied\"}'\n", ScreenAccess::Denied},
      {"echo 'not json'\n", ScreenAccess::Denied},
      {"exit 3\n", ScreenAccess::Denied},
  };
  for (const auto& row : rows) {
    write_helper(row.script);
    Checks checks;
    checks.preflight = [] { return false; };
    checks.probe = [] { return true; };
    install_checks_for_tests(checks);
    EXPECT_EQ(check_afresh(), row.expected) << row.script;
  }
}

}  // namespace
}  // namespace tavrin::capture_host::screen_access
