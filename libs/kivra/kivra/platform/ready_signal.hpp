#pragma once
// Tells an outside observer (a launcher, a test harness, a benchmark) that the app's first frame is
// ready to show: with KIVRA_READY_DIR naming a folder, the first window that becomes ready writes
// "<app>.<pid>" there, one line of JSON, and a normal exit removes it. Without the variable
// nothing is written. Every failure is silent: the app runs on unaffected.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/gpu/process_state.hpp"

namespace kivra::platform::ready_signal {

// Writes the ready file, at most once per process; any thread. Later calls do nothing.
void ready();

// The exit handler's step, for the event loop's end as well: removes the file when this process
// wrote it and nobody holds the state. Again after that, a no-op.
void cleanup();

// The name the file and its "bundle_id" carry: the application id the app gave Kivra, else the
// executable's file name, else "kivra-app". The app's id is set once as it declares itself
// (`set_app_name`, in kivra/gpu/process_state.hpp).
std::string app_name();

// The milliseconds since this process started (from the kernel's start time), else since the
// event loop began, else 0.
std::uint64_t since_launch_ms();
// Records the instant the event loop began to run, for `since_launch_ms`'s fallback.
void note_loop_start();

// One line of the file: {"pid":…,"bundle_id":…,"ready_ms":…,"kivra":"0.0.1"} and a line feed.
std::string content(std::uint32_t pid, std::string_view name, std::uint64_t ready_ms);
// "<name>.<pid>" with every "/" and "\" of the name replaced by "_".
std::string file_name(std::string_view name, std::uint32_t pid);

// The state behind `ready` and `cleanup`; the process keeps one, tests make their own.
class Signal {
 public:
  struct Inputs {
    std::optional<std::string> dir;  // KIVRA_READY_DIR; none or empty: no file
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t ready_ms = 0;
  };
  // Whether this call wrote the file (only the first call of a `Signal` tries).
  bool ready(const Inputs& inputs);
  // Removes the written file unless the state is held elsewhere at that moment.
  void cleanup();
  std::optional<std::filesystem::path> written() const;

 private:
  enum class State : std::uint8_t { not_attempted, no_file, written };
  mutable std::mutex mutex_;
  State state_ = State::not_attempted;
  std::filesystem::path path_;
};

}  // namespace kivra::platform::ready_signal
