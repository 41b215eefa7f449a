#pragma once
// The interaction watchdog: explains slow frames of the UI thread by sampling its stack. The UI
// thread arms it when a traced frame begins; when the frame still runs 12 ms later (4 ms once
// hurried), the thread "kivra-watchdog" samples the UI thread every 4 ms, at most 64 times: its
// call stack, whether it was running, and its CPU time. Disarming at the end of the frame hands
// back a summary of the frame's samples.
//
// Linux cannot suspend a thread and read its registers from another, so the watchdog sends the
// watched thread a real-time signal of its own; the handler reads the program counter and frame
// pointer from its context and walks the frame records within the thread's stack. The walk needs
// frame pointers; without them a sample holds the innermost frames only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivra::tooling::interaction {

namespace stack {

// A symbolised stack frame; `own` when it is the program's own code.
struct Frame {
  std::shared_ptr<const std::string> name;
  bool own = false;
};

// The demangled name, cut to 157 bytes and "..." past 160.
std::string frame_name(std::string_view symbol);
// Whether a demangled name belongs to the standard library or the language's run-time.
bool is_library_frame(std::string_view name);
// The frame at `address`, a return address (which points behind its call) unless `exact`.
Frame symbolize(std::uintptr_t address, bool exact);

}  // namespace stack

namespace watchdog {

struct Sampled {
  std::vector<stack::Frame> frames;  // innermost first, at most 32
  std::uint64_t cpu_us = 0;
  std::uint64_t at_ns = 0;  // since the watchdog's epoch, plus 1
  bool waiting = false;     // the thread was not running
};

struct Stacks {
  std::optional<double> cpu_share;  // CPU time per wall time from the first sample to the last
  std::vector<std::pair<std::string, std::uint32_t>> hot;  // the top frames seen most, at most 3
  std::vector<std::string> stack;  // a sample's frames with the first hot top, at most 16
  std::uint32_t count = 0;
  std::uint32_t waiting = 0;

  // The summary of one frame's samples, in sampling order (none for none).
  static std::optional<Stacks> of(std::span<const Sampled> samples);
};

// The watchdog of the first thread that arms it; on any other thread these do nothing.
namespace mac {
// A traced frame begins (the first call starts the watchdog).
void arm();
// An interaction known to be slow: sampling starts 4 ms after the arm.
void hurry();
// The frame was built: the summary of its samples, none when none were taken.
std::optional<Stacks> disarm();
}  // namespace mac

}  // namespace watchdog

}  // namespace kivra::tooling::interaction
