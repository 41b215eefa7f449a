#pragma once
// What a window's runtime tells an interaction tracker: each frame's start and end, each commit
// and each handled action. The runtime owns this interface and holds one tracker a window; the
// tooling's interaction trace implements it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::runtime::action_tracker {

// One action that changed something, described as the runtime saw it.
struct HandledAction {
  // The nearest keyed ancestor covering at least half the window, if any.
  std::optional<std::string_view> route_path;
  // The active modal scope's key path, if one is open.
  std::optional<std::string_view> modal_path;
  // The control that took it; none: the window itself.
  std::optional<std::string_view> control_path;
  std::string_view kind;
  std::uint8_t category = 0;  // 1 pointer movement, 2 continuous manipulation, 3 discrete action
  std::optional<std::chrono::steady_clock::time_point> input_time;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::duration handler_time{};
};

// An interaction the tracker finished: whether it wants it reported, and its verdict.
struct Finished {
  bool report = false;
  std::optional<std::uint8_t> verdict;
};

// A keyed subtree the interaction's commit built anew: the keyed node's path and the number of
// rebuilt nodes in its subtree, itself included.
struct RebuiltSubtree {
  std::string path;
  std::size_t count = 0;
  friend bool operator==(const RebuiltSubtree&, const RebuiltSubtree&) = default;
};

// What the runtime reports of a finished interaction.
struct Report {
  Finished finished;
  std::vector<RebuiltSubtree> rebuilt;  // at most three, largest first
  std::size_t node_count = 0;
  std::size_t reused_total = 0;  // the reused spans' lengths, as recorded
  std::uint8_t verdict = 3;      // the finished interaction's, 3 without one
};

// A run of the new arena that a commit took over unchanged from the previous tree.
struct ReusedSpan {
  std::size_t first = 0;
  std::size_t length = 0;
};

class ActionTracker {
 public:
  virtual ~ActionTracker() = default;
  // The start of a frame step; an interaction built but never finished by a presented frame is
  // finished here and handed back.
  virtual std::optional<Finished> frame_begins(bool actions_queued) = 0;
  // An action is about to run its handler (its times not yet known): a name that was slow before
  // has its frame sampled early.
  virtual void handling(const HandledAction& action) = 0;
  // The action ran and changed something: the same action, its times now filled in.
  virtual void handled(const HandledAction& action) = 0;
  virtual void committed(std::uint16_t reasons) = 0;
  virtual void built(std::uint64_t text_layouts, std::size_t node_count) = 0;
  // Whether an interaction is open: its commits record what they reused.
  virtual bool interaction_open() const = 0;
  // A frame was handed over for presentation (and shown at `presented`, when the platform
  // says); the interaction it showed is handed back finished.
  virtual std::optional<Finished> finish(std::chrono::steady_clock::time_point submitted,
                                         std::optional<std::chrono::steady_clock::time_point> presented) = 0;
  // Closes the aggregation window when it is due, or at once when `force`.
  virtual void roll(bool force) = 0;
  virtual void send(Report report) = 0;

  // The reuse of the open interaction's last commit, until a report empties it.
  std::vector<ReusedSpan> reused_spans;
};

}  // namespace kivra::runtime::action_tracker
