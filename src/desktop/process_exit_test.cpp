#include "desktop/process_exit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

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
Ended exit_with_action(std::chrono::milliseconds action_time) {
  char log_path[] = "/tmp/tavrin-exit-log-XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  int out_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    base::log::install(base::log::descriptor_sink(log_fd, false), *base::log::Filter::parse("tavrin=info"));
    tavrin::desktop::process_exit::SHUTDOWN_HOOK.store([action_time] { std::this_thread::sleep_for(action_time); });
    std::fputs("last words", stdout);  // still in stdio's buffer when the exit begins
    tavrin::desktop::process_exit::exit_now(tavrin::desktop::process_exit::SHUTDOWN_HOOK);
  }
  ::close(out_pipe[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) ended.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  FILE* log = std::fopen(log_path, "r");
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) ended.log.append(buffer, n);
  std::fclose(log);
  ::close(log_fd);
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

}  // namespace
