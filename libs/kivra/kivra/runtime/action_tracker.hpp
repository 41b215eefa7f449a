#pragma once
// What a window's runtime tells an interaction tracker: each frame's start and end, each commit
// and each handled action. The runtime owns this interface and holds one tracker a window; the
// tooling's interaction trace implements it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivra::runtime::action_tracker {

// One action that changed something, described as the runtime saw it.
struct HandledAction {
  // The nearest keyed ancestor covering at least half the window, if any.
  std::optional<std::string_view> route_path;
  // The control that took it; none: the window itself.
  std::optional<std::string_view> control_path;
  std::string_view kind;
  std::uint8_t category = 0;  // 1 pointer movement, 2 continuous manipulation, 3 discrete action
  std::optional<std::chrono::steady_clock::time_point> input_time;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::duration handler_time{};
};

class ActionTracker {
 public:
  virtual ~ActionTracker() = default;
  virtual void frame_begins(bool actions_queued) = 0;
  virtual void handled(const HandledAction& action) = 0;
  virtual void committed(std::uint16_t reasons) = 0;
  virtual void built(std::uint64_t text_layouts, std::size_t node_count) = 0;
};

}  // namespace kivra::runtime::action_tracker
