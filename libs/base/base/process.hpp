#pragma once
// Child processes started from an argument vector, never through a shell. Standard input,
// output and error go to /dev/null unless the options hand the child a descriptor: the programs
// the app starts (players, the relaunch shell, an unpacker) talk to it through their exit status
// only, an encoder reads its frames from a pipe. Every descriptor of the app is close-on-exec, so
// a child inherits nothing else.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// What one of a connected child's standard streams is.
enum class Stream : std::uint8_t {
  null,     // /dev/null
  inherit,  // this process's own
  pipe,     // a pipe, the caller keeping the other end
  // A connected socket pair, the caller keeping the other end: a write to it can use send's
  // MSG_NOSIGNAL (base::loopback::write_all does), so a child that went away is an EPIPE for
  // the writer, never a SIGPIPE for the whole process.
  socket,
};

struct ConnectOptions {
  Stream input = Stream::null;
  Stream output = Stream::pipe;
  Stream error = Stream::pipe;
  // "NAME=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The child's working folder; none: this process's.
  std::optional<std::filesystem::path> folder;
  // A process group of the child's own (its id is the child's), so that a signal to the group
  // reaches whatever the child starts too, and a signal to this process's group does not.
  bool own_group = false;
  // The file executed, as a path (never looked up in PATH), where argv[0] is only the name the
  // program is told; none: argv[0].
  std::optional<std::filesystem::path> program;
};

// A child with its streams as the options say; the caller's end of each pipe or socket, none
// for the others. The caller's ends are close-on-exec, and the child's close here, so that a
// reader sees the end when the child exits.
struct ConnectedChild {
  Child child;
  Fd input;
  Fd output;
  Fd error;
};
Result<ConnectedChild> start_connected(const std::vector<std::string>& argv, const ConnectOptions& options);

// Starts the program and waits for it: its exit status, or -1 when a signal ended it.
Result<int> run(const std::vector<std::string>& argv);
Result<int> run(const std::vector<std::string>& argv, const StartOptions& options);

// This process's environment with `overrides` ("NAME=value") in place of the entries they name,
// for a child that needs a few variables of its own.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// ---- Process groups ---------------------------------------------------------------------------

// Whether a process group of that id has a member that runs (one that has ended and waits to be
// reaped does not count).
bool group_exists(pid_t group);

// Ends the process groups: SIGTERM to each, and SIGKILL to each that still has a member after
// `grace`. A leader that is this process's child is reaped as it ends, so that its zombie does
// not hold the group open. Returns once every group is gone, or shortly after the SIGKILL.
void end_groups(const std::vector<pid_t>& groups, std::chrono::milliseconds grace);

// When the process with id `pid` started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); none when there is no such process. With the id it names one process, as
// an id alone does not once it has been reused.
std::optional<std::uint64_t> start_ticks(pid_t pid);

}  // namespace base::process
