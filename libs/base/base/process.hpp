#pragma once
// Child processes started from an argument vector, never through a shell. Standard input,
// output and error go to /dev/null unless the options hand the child a descriptor: the programs
// the app starts (players, the relaunch shell, an unpacker) talk to it through their exit status
// only, an encoder reads its frames from a pipe. Every descriptor of the app is close-on-exec, so
// a child inherits nothing else.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace base::process {

class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  // A child still running is left to run; whoever keeps the handle decides when to wait.
  ~Child() = default;

  pid_t pid() const { return pid_; }
  // The exit status once it has ended (-1 when a signal ended it), without waiting.
  std::optional<int> try_wait();
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();
  // Sends SIGKILL to a child that has not been waited for.
  void kill();

 private:
  pid_t pid_ = -1;
};

struct StartOptions {
  // "NAME=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // A session of its own, so that the child outlives this process's terminal and its signals.
  bool new_session = false;
  // A descriptor that takes the child's standard error in place of /dev/null, for a caller that
  // reports what the program said.
  int error_to = -1;
  // The child's standard error is this process's own, for a program whose messages the user
  // should see as they come (an encoder's). Wins over `error_to`.
  bool inherit_error = false;
  // A descriptor the child reads as its standard input in place of /dev/null: the read end of a
  // pipe whose write end the caller keeps and feeds.
  int input_from = -1;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with the arguments. Fails with
// "could not start {program}" and the platform's error (a program that cannot be executed
// fails here, not in the child).
Result<Child> start(const std::vector<std::string>& argv);
Result<Child> start(const std::vector<std::string>& argv, const StartOptions& options);

// A child whose standard output and error come back through pipes, for a helper program that
// answers on standard output; its standard input is /dev/null. The parent's ends are close-on-exec.
struct PipedChild {
  Child child;
  Fd out;
  Fd err;
};
Result<PipedChild> start_piped(const std::vector<std::string>& argv);

// Starts the program and waits for it: its exit status, or -1 when a signal ended it.
Result<int> run(const std::vector<std::string>& argv);
Result<int> run(const std::vector<std::string>& argv, const StartOptions& options);

// This process's environment with `overrides` ("NAME=value") in place of the entries they name,
// for a child that needs a few variables of its own.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

}  // namespace base::process
