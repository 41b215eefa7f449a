#include "desktop/process_exit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"

namespace {

using namespace std::chrono_literals;

struct Ended {
  int status = -1;
  double seconds = 0;
  std::string out;
  std::string log;
};

// Runs the exit path in a child whose shutdown action sleeps for `action_time`; the child writes
// to standard output just before and logs into a file.
Ended exit_with_action(std::chrono::milliseconds action_time, bool second_exit = false) {
  char log_path[] = "/tmp/tavrin-exit-log-XXXXXX";
  const base::Fd log_file(::mkstemp(log_path));
  auto out_pipe = base::file::pipe();
  EXPECT_TRUE(out_pipe);
  // The child says when its exit begins: the time bound is the exit's, not the fork's, which a
  // sanitizer binary of several hundred megabytes can take long over on a busy disk.
  auto ready_pipe = base::file::pipe();
  EXPECT_TRUE(ready_pipe);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe->write.get(), STDOUT_FILENO);
    base::log::install(base::log::descriptor_sink(log_file.get(), false), *base::log::Filter::parse("tavrin=info"));
    tavrin::desktop::process_exit::SHUTDOWN_HOOK.store([action_time] { std::this_thread::sleep_for(action_time); });
    std::fputs("last words", stdout);  // still in stdio's buffer when the exit begins
    (void)!::write(ready_pipe->write.get(), "r", 1);
    using tavrin::desktop::process_exit::exit_now;
    using tavrin::desktop::process_exit::SHUTDOWN_HOOK;
    if (second_exit) {
      std::thread([] { exit_now(SHUTDOWN_HOOK, [] { BASE_INFO("tavrin::test", "the first exit's reason"); }); })
          .detach();
      std::this_thread::sleep_for(100ms);
      exit_now(SHUTDOWN_HOOK, [] { BASE_INFO("tavrin::test", "the second exit's reason"); });
    }
    exit_now(SHUTDOWN_HOOK);
  }
  out_pipe->write.reset();
  ready_pipe->write.reset();
  char ready = 0;
  (void)!::read(ready_pipe->read.get(), &ready, 1);
  const auto start = std::chrono::steady_clock::now();
  Ended ended;
  // The exit is timed to its last words, which the exit path flushes just before the process
  // ends: the kernel's teardown of a forked sanitizer process after that can take most of a
  // second on a busy machine, and is not the exit's deadline.
  char first[64];
  const ssize_t got = ::read(out_pipe->read.get(), first, sizeof first);
  ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (got > 0) ended.out.assign(first, static_cast<std::size_t>(got));
  ended.out += base::file::read_all(out_pipe->read.get()).value_or(std::string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended.log = base::file::read_file(log_path).value_or(std::string());
  ::unlink(log_path);
  return ended;
}

std::string last_line(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(ProcessExit, AHangingActionEndsAtTheDeadlineWithTheWarning) {
  const auto ended = exit_with_action(10s);
  EXPECT_EQ(ended.status, 0);
  EXPECT_NEAR(ended.seconds, 5.0, 0.5);
  EXPECT_EQ(ended.out, "last words");
  EXPECT_NE(last_line(ended.log).find("WARN tavrin::desktop::process_exit: Tavrin stopped before its workers finished"),
            std::string::npos)
      << ended.log;
}

TEST(ProcessExit, AQuickActionEndsAsSoonAsItReturns) {
  const auto ended = exit_with_action(1s);
  EXPECT_EQ(ended.status, 0);
  EXPECT_NEAR(ended.seconds, 1.0, 0.5);
  EXPECT_EQ(ended.out, "last words");
  EXPECT_NE(last_line(ended.log).find("INFO tavrin::desktop::process_exit: Tavrin stopped"), std::string::npos)
      << ended.log;
  EXPECT_EQ(ended.log.find("before its workers"), std::string::npos);
}

// A second exit while the first runs its action (the display lost during a signal's quit) waits
// for the first: the process ends once the action has run, with one "Tavrin stopped", the last
// line. Only the first exit's reason is logged, before it; the second's would land after it.
TEST(ProcessExit, ASecondExitWaitsForTheFirstsAction) {
  const auto ended = exit_with_action(1s, true);
  EXPECT_EQ(ended.status, 0);
  EXPECT_NEAR(ended.seconds, 1.1, 0.5);
  EXPECT_EQ(ended.out, "last words");
  const auto first = ended.log.find("Tavrin stopped");
  ASSERT_NE(first, std::string::npos) << ended.log;
  EXPECT_EQ(ended.log.find("Tavrin stopped", first + 1), std::string::npos) << ended.log;
  EXPECT_NE(last_line(ended.log).find("Tavrin stopped"), std::string::npos) << ended.log;
  EXPECT_LT(ended.log.find("the first exit's reason"), first) << ended.log;
  EXPECT_EQ(ended.log.find("the second exit's reason"), std::string::npos) << ended.log;
}

}  // namespace
