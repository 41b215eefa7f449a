#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Scrolling: the scroll state of every scrolling node, the reveals and kept positions, sticky rows,
// the wheel and touch.
struct Scrolling {
  // --- Scrolling: the scroll state of every scrolling node, by node id.
  std::unordered_map<types::NodeId, types::ScrollState, kivra_motion::props::NodeIdHash> scrolls;

  std::vector<el::tx::ScrollReveal> frame_reveals;  // the last frame's reveal requests
  // The reveal bookkeeping between frames: reveals being carried out and those kept sticky.
  std::vector<el::tx::ScrollReveal> reveal_records;
  std::vector<el::tx::ScrollReveal> sticky_reveals;
  bool scrolled_under_pointer = false;

  enum class Momentum : std::uint8_t { moving, settled, not_applicable };

  // The arena's scroll containers that are not leaving, in arena order, each with the positions
  // of its direct children (row stacks apart). The arena's shape changes only at a commit or a
  // sweep, so the step finds the containers again only then and otherwise reads no node but a
  // container and its children.
  struct ScrollIndex {
    struct Container {
      std::uint32_t node = 0;
      std::uint32_t children_begin = 0;  // its plain children: `children` from here
      std::uint32_t children_end = 0;
      std::uint32_t stacks_begin = 0;  // its row-stack children: `stacks` from here
      std::uint32_t stacks_end = 0;
      std::uint8_t axes = 0;  // the axes it scrolls: 0 vertical, 1 horizontal, 2 both
      // The children last found live that decided its reach and its first row stack, with the
      // scene's departure count then: while neither changes, they need no second look.
      std::array<std::uint32_t, 3> live{types::none_position, types::none_position, types::none_position};
      std::optional<std::uint64_t> live_at;
    };
    std::optional<key_index::ArenaIdentity> arena;  // the arena it describes
    std::vector<Container> containers;
    std::vector<std::uint32_t> children;
    std::vector<std::uint32_t> stacks;
  };
  ScrollIndex scroll_index;

  // The container a finger drags: its node id, its axis (0 vertical, 1 horizontal, 2 none) and
  // whether the finger is still down.
  struct ScrollGrab {
    types::NodeId container;
    std::uint8_t axis = 2;
    bool dragging = false;
    double offset = 0.0;  // the container's offset when the finger took it
  };
  ScrollGrab scroll_grab;
  float pending_slack_time = 0.0F;  // frame time the slack has not yet been stepped by
  bool instant_motion = false;

  // --- Wheel and gestures.
  scroll_x::WheelLock wheel_lock;

  struct Touch {
    std::uint8_t state = 0;  // 0 none, 1 started over a vertical scroll container, 2 elsewhere
    types::NodeId container;
    std::uint64_t id = 0;
    float start_x = 0.0F;
    float start_y = 0.0F;
    double last_time = 0.0;
    float last_u = 0.0F;
    float velocity = 0.0F;
    bool horizontal = false;
    std::uint8_t mode = 0;  // 0 undecided, 1 pointer, 2 scroll
  };
  Touch touch;

  bool scroll_cancelled_press = false;

  // --- Scroll steps of the frame pass (reading and writing `scrolls`): the kept positions and
  // the reveal requests.
  std::vector<sticky::Keep> keeps;
  std::vector<sticky::Reveal> reveals;
  // Raised for a rebuild that must keep what the user looks at in place; it lets keep requests
  // through, and the commit it served clears it.
  bool anchored_rebuild = false;
  // Set by the window host when the window is shown again or changes size: the next commit is
  // an anchored one, and raises `anchored_rebuild` for it.
  bool anchored_mark = false;

  // --- Sticky rows.
  // Set by every commit: some node is sticky, or a kept position pins a stuck row.
  bool has_sticky = false;

  // One step of touch momentum on one axis (0 vertical, 1 horizontal) of a grabbed container.
  Momentum step_touch_momentum(types::NodeId id, std::uint8_t axis, double extent, float dt);

  void forget_reveals_for(std::string_view container);

  // The node's scroll state; none for a node that is not a scroll view with a position.
  const types::ScrollState* scrolled(const types::Node& node) const;
  // Moves what a scroll view hands its children by the view's scroll offsets.
  void scroll_children(const types::Node& node, types::Inh& inh) const;
};

}  // namespace kivra::runtime::records
