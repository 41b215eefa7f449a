#pragma once
// Interaction tracing as the runtime core reaches it: the flag that says an interaction is being
// traced on this thread, the phase times the traced interaction collects, the names table and
// the tracker. This tracker keeps what it is given; export and budgets come with the tooling.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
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

using Instant = std::chrono::steady_clock::time_point;

// The open interaction: the input actions handled in one frame, then the frame built from them.
struct Interaction {
  std::optional<double> cpu_start;  // the thread's CPU time (ms) when its frame began, when measured
  std::optional<double> cpu_ms;     // CPU time from then until its frame was built
  std::optional<watchdog::Stacks> samples;
  Instant input;  // the earliest input
  Instant start;  // when handling began
  std::optional<Instant> built;
  std::array<double, 6> phases{};
  std::uint32_t shaped = 0;
  InteractionName name;
  double handler_ms = 0.0;
  std::uint32_t commits = 0;
  std::uint16_t commit_why = 0;
};

// A closed interaction.
struct Closed {
  Interaction interaction;
  Instant end;      // the later of built and presented
  Instant present;  // the later of end and the display time when known
  bool slow = false;
  std::optional<Cause> cause;
  bool report = false;
};

// A slow frame the watchdog sampled while no interaction was being built.
struct FrameRecord {
  watchdog::Stacks samples;
  Instant start;
  Instant end;
  std::uint64_t nodes = 0;
  std::uint16_t commit_why = 0;
  Cause cause = Cause::cpu;
};

namespace rollup {
// One name's interactions in a rollup window.
struct Roll {
  names::Name route;
  names::Name control;
  std::string_view action;
  double max = 0.0;
  std::array<std::uint32_t, kBuckets> buckets{};
  std::uint32_t count = 0;
  std::uint32_t slow = 0;            // slow, other than for the scheduler
  std::uint32_t scheduler_wait = 0;  // slow because the machine was overloaded
};
struct Rollup {
  std::vector<Roll> entries;
  Instant start;
  Instant end;
};
}  // namespace rollup

// What the tracker reads the time from; tests give their own.
struct Clocks {
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<double()> cpu_ms;  // the thread's CPU time; none reads the thread's own clock
  std::function<bool()> busy;      // whether the run queue is full; none asks the machine
  bool watchdog = true;            // arm and disarm the watchdog around traced frames
  // The frame's stack samples in place of the watchdog's.
  std::function<std::optional<watchdog::Stacks>()> samples;
};

// The runtime's tracker of one window, as interaction tracing installs it: it measures each
// interaction from its input to the frame that showed it, calls it slow past the threshold,
// tells why, and keeps a rollup of all of them by name.
class Tracker final : public runtime::action_tracker::ActionTracker {
 public:
  Tracker() = default;
  explicit Tracker(Clocks clocks) : clocks(std::move(clocks)) {}
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  // Posts the pending rollup window.
  ~Tracker() override;

  Clocks clocks;
  double slow_threshold_ms = slow_ms();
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
  // What the tracker posted: slow sampled frames and closed rollup windows.
  std::vector<FrameRecord> frames;
  std::vector<rollup::Rollup> rollups;
  // The interaction closed last, and the stack samples of the last traced frame.
  std::optional<Closed> last;
  std::optional<watchdog::Stacks> stacks;

  std::optional<runtime::action_tracker::Finished> frame_begins(bool actions_queued) override;
  // Names the action and, when that name was slow before, hurries the watchdog.
  void handling(const runtime::action_tracker::HandledAction& action) override;
  // Notes the action under the name `handling` gave it (named now when it was not).
  void handled(const runtime::action_tracker::HandledAction& action) override;
  void noted(Descriptor descriptor, std::optional<Instant> input_time, Instant start, std::chrono::steady_clock::duration duration);
  void committed(std::uint16_t reasons) override;
  void built(std::uint64_t text_layouts, std::size_t node_count) override;
  bool interaction_open() const override { return interaction_ && !interaction_->built; }
  std::optional<runtime::action_tracker::Finished> finish(Instant submitted, std::optional<Instant> presented) override;
  void roll(bool force) override;
  void send(runtime::action_tracker::Report report) override;
  // Whether the name was slow before (not for the scheduler): its next action is sampled early.
  bool breached(const InteractionName& name) const { return breached_set.contains(name.signature()); }

  std::set<std::uint64_t> breached_set;

 private:
  double cpu_now() const;
  bool slow(double ms) const { return ms > slow_threshold_ms; }
  void post_rollup(Instant end);

  Descriptor describe(const runtime::action_tracker::HandledAction& action);

  std::optional<Descriptor> handling_;  // the name of the action whose handler runs
  std::optional<Interaction> interaction_;
  Instant frame_start_{};
  std::optional<double> frame_cpu_;
  std::optional<Instant> frame_first_;
  std::uint16_t frame_commit_why_ = 0;
  std::optional<Instant> rollup_start_;
  std::map<std::uint64_t, rollup::Roll> rollup_;
  std::optional<Instant> rate_start_;
  std::uint32_t rate_count_ = 0;
  bool armed_ = false;  // the watchdog watches this frame
};

}  // namespace kivra::tooling::interaction
