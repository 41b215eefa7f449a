#pragma once
// Starting the built executables from tests: arguments as a vector (never through a shell), an
// environment with overrides, standard input, captured output, a time limit.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace support {

struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;              // without the program name
  std::optional<std::string> argv0;            // the name the program sees; default: program
  std::map<std::string, std::string> env;      // set on top of the test's own environment
  std::vector<std::string> unset_env;          // removed from it
  std::string stdin_text;
  bool hold_stdin = false;                      // a Child keeps its standard input open
  std::chrono::milliseconds timeout{30000};
};

struct Outcome {
  int status = -1;      // exit status, or -1 when killed by a signal
  int signal = 0;       // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// Runs to the end (or the time limit, after which it is killed) and returns what it did.
Outcome run(const Launch& launch);

// A process that runs beside the test until it is stopped or waited for.
class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number);
  bool running();
  // Waits for the end (killing it after the time limit) and collects the output.
  Outcome wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  // The standard error written so far (non-blocking read).
  std::string err_so_far();
  // The standard output written so far (non-blocking read).
  std::string out_so_far();
  // With `hold_stdin`: more input, and the end of it.
  void write_stdin(const std::string& text);
  void close_stdin();
  // From here on the outcome's `elapsed` counts from now, not from the start. A test whose bound
  // is the program's own behaviour (a deadline, a time-out, a prompt exit) starts the clock where
  // that behaviour starts, so that a slow start on a loaded machine does not count against it.
  void time_from_now() { started_ = std::chrono::steady_clock::now(); }

 private:
  void drain(bool block_until_eof, std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  base::Fd in_fd_;
  base::Fd out_fd_;
  base::Fd err_fd_;
  bool reaped_ = false;
  int wait_status_ = 0;
  Outcome outcome_;
  std::chrono::steady_clock::time_point started_;
};

// The program's path on PATH, or none when it is not installed.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The ids of the threads the process `pid` has now (the names of /proc/<pid>/task).
std::set<std::string> thread_ids(pid_t pid);
// The name thread `id` of the process `pid` goes by (its comm); empty once it has ended.
std::string thread_name(pid_t pid, const std::string& id);
// The anonymous resident memory of the process `pid` in KiB (RssAnon), once it has settled: read
// every 500 ms until two readings a second apart lie within 2 MiB of each other (work that ends
// after its last signal may still be giving memory back), for at most 30 s. 0 when it is gone.
std::uint64_t settled_anonymous_memory_kb(pid_t pid);
// Whether the settled readings `after` (one after each run of the same work, the first run's
// first) end within `slack_kb` of the first. A last reading above that is read again, settled, for
// up to a minute, and put at the end: on a busy machine memory can stay on its way back for a while
// (a freed arena, a stream's last buffers), while a leak never comes back under. `seen` gets the
// readings in MB.
bool memory_came_back(pid_t pid, std::vector<std::uint64_t>& after, std::uint64_t slack_kb, std::string& seen);

// Waits until `condition` holds, asking it again after poll_pause, for at most `limit`. The
// default is generous: a sanitizer build of a started program can take more than ten seconds to
// be ready on a loaded machine, and a condition that holds ends the wait at once.
inline constexpr std::chrono::milliseconds kReadyWait{30000};
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = kReadyWait);

// The pause before a condition is asked again: `least` at first, then a tenth of the time waited
// so far (up to 200 ms), or as long as asking it took (up to half a second) when that was longer.
// A wait that ends soon asks often; a long one (an app starting, a window settling) asks a few
// times a second and comes true at most a tenth later than it could have. A condition that asks
// the app for its listing of elements, starts a program, takes a screenshot or reads a long log
// then takes at most about half of a core from the programs the test waits for, which on a
// machine with few cores are the ones it slows down.
inline std::chrono::steady_clock::duration poll_pause(std::chrono::steady_clock::duration asking,
                                                      std::chrono::milliseconds least,
                                                      std::chrono::steady_clock::duration waited = {}) {
  const auto patient = std::min<std::chrono::steady_clock::duration>(waited / 10, std::chrono::milliseconds(200));
  return std::clamp<std::chrono::steady_clock::duration>(std::max(asking, patient), least,
                                                         std::chrono::milliseconds(500));
}

}  // namespace support

#include <thread>

template <class F>
bool support::eventually(F condition, std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto asked = std::chrono::steady_clock::now();
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    // Never past the deadline: the last ask is at the limit, as with a short pause.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        poll_pause(now - asked, std::chrono::milliseconds(20), now - started), deadline - now));
  }
  return condition();
}
