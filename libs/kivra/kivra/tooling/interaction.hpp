#pragma once
// Interaction tracing as the runtime core reaches it: the flag that says an interaction is being
// traced on this thread, the phase times the traced interaction collects, the names table and
// the tracker. This tracker keeps what it is given; export and budgets come with the tooling.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/tooling/watchdog.hpp"

namespace kivra::tooling::interaction {

extern thread_local bool ACTIVE;
extern thread_local std::array<double, 6> PHASES;

// Adds to one of the traced interaction's six phase accumulators.
void add(std::size_t phase, double milliseconds);

namespace watchdog {
// Whether a demangled stack frame name belongs to the C++ standard library or its run-time,
// leading "<" characters passed over: such frames are never the program's own.
bool is_platform_frame(std::string_view name);
}  // namespace watchdog

namespace names {
// An interned name: equal texts share one string, told apart by their hash.
struct Name {
  std::shared_ptr<const std::string> text;
  std::uint64_t hash = 0;
  friend bool operator==(const Name& a, const Name& b) { return a.text == b.text; }
};

// The 64-bit hash names are interned and signed with.
std::uint64_t hash(std::string_view text);

// The path's segments: split at "/", the empty ones and those that start with "#" left out.
std::vector<std::string_view> segments(std::string_view path);
// Appends the path's last `keep` segments to `out` in their stable form: a segment with white
// space is "~"; in any other, a run of ASCII letters and digits of 8 or more with a digit is "*",
// a shorter run has its digits as "*"; "-", ".", ":" and "_" stay, any other character is "_";
// never two "*" in a row, and no segment longer than 32 bytes.
void sanitize(std::string_view path, std::size_t keep, std::string& out);

class Names {
 public:
  // The path's last 4 segments, sanitised.
  Name control(std::string_view path);
  // The text as given.
  Name fixed(std::string_view text);
  // The route's last 3 segments sanitised, "root" without them; a modal scope appends "+modal:"
  // and its last segment sanitised, or "*" when that gives nothing.
  Name route(std::optional<std::string_view> route_path, std::optional<std::string_view> modal_path);

 private:
  Name intern(std::string_view text);
  std::string scratch_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> table_;
};
}  // namespace names

// Why a slow interaction or frame was slow.
enum class Cause : std::uint8_t { cpu = 0, blocked = 1, scheduler_wait = 2, queued = 3 };
// "cpu", "blocked", "scheduler_wait", "queued".
std::string_view cause_text(Cause cause);

// The slow threshold in milliseconds, decided once: KIVRA_PERF_SLOW_MS, else one 60-Hz frame.
double slow_ms();
// A threshold's text: trimmed, a number above 0, else one 60-Hz frame (16.666666666666668).
double parse_slow_ms(std::optional<std::string_view> text);

// Why work of `work_ms` was slow, from its CPU time when measured and the watchdog's samples;
// `busy` is whether the machine's run queue is full.
Cause classify(double work_ms, std::optional<double> cpu_ms, const std::optional<watchdog::Stacks>& samples, bool busy);

namespace rollup {
// The histogram of input-to-present times: bucket i holds times up to 0.1 × 1.15^i ms.
inline constexpr std::size_t kBuckets = 64;
std::size_t bucket(double ms);
}  // namespace rollup

// An interaction's name: where (route), what took the input (control) and the kind of input
// (action), whose rank decides which name an interaction of several actions keeps.
struct InteractionName {
  names::Name route;
  names::Name control;
  std::string_view action;
  std::uint8_t rank = 0;
  std::uint64_t signature() const;
};

struct Descriptor {
  names::Name route;
  names::Name control;
  std::string_view kind;
  std::uint8_t category = 0;  // 1 pointer movement, 2 continuous manipulation, 3 discrete action
};

// One handled action as the tracker was told of it.
struct Noted {
  Descriptor descriptor;
  std::optional<std::chrono::steady_clock::time_point> input_time;
  std::chrono::steady_clock::duration handler_time{};
};

// The runtime's tracker of one window, as interaction tracing installs it.
class Tracker final : public runtime::action_tracker::ActionTracker {
 public:
  names::Names names;
  std::vector<Noted> noted_actions;
  std::vector<std::uint16_t> commits;
  std::uint64_t frames_begun = 0;
  std::uint64_t frames_built = 0;

  // The interactions reported, in order; the export reads them from here.
  struct Sent {
    runtime::action_tracker::Report report;
    std::vector<std::pair<names::Name, std::size_t>> rebuilt;  // the report's subtrees, by interned name
  };
  std::vector<Sent> sent;
  // The stack samples of the last traced frame, when it was slow enough to be sampled.
  std::optional<watchdog::Stacks> stacks;

  std::optional<runtime::action_tracker::Finished> frame_begins(bool actions_queued) override;
  // Names the action's route and control and notes it.
  void handled(const runtime::action_tracker::HandledAction& action) override;
  void noted(Descriptor descriptor, std::optional<std::chrono::steady_clock::time_point> input_time,
             std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration duration);
  void committed(std::uint16_t reasons) override;
  void built(std::uint64_t text_layouts, std::size_t node_count) override;
  bool interaction_open() const override { return open_; }
  // Every built interaction is reported, without a verdict: budgets and their verdicts come with
  // the trace export.
  std::optional<runtime::action_tracker::Finished> finish(
      std::chrono::steady_clock::time_point submitted,
      std::optional<std::chrono::steady_clock::time_point> presented) override;
  void roll(bool force) override;
  void send(runtime::action_tracker::Report report) override;

 private:
  std::optional<runtime::action_tracker::Finished> take_built();
  bool open_ = false;
  bool built_ = false;  // an interaction was built and is not finished yet
  bool armed_ = false;  // the watchdog watches this frame
};

}  // namespace kivra::tooling::interaction
