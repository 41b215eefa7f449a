#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's scroll/ room, over the runtime they are handed.
struct ScrollingSteps {
  // --- Virtual-list windows and row reorder jumps.
  // Tells each virtual list whose visible rows changed, through one virtual-window action per
  // list (the newest range); true when any was queued.
  static bool update_virtual_windows(RuntimeCore& rt);
  // How far node `n` jumped as a row of its parent growth list at the last commit (the list's
  // stack keeps the jumps); 0 when it did not.
  static float row_jump(const RuntimeCore& rt, std::uint32_t n);

  // --- Sticky rows.
  static bool any_sticky(const RuntimeCore& rt);
  // The node's effective sticky setting: where a kept position pins it, else its own.
  static std::optional<sticky::StickyOf> sticky_of(const RuntimeCore& rt, std::uint32_t node);
  // The same for paint, none while no node is sticky.
  static std::optional<sticky::StickyOf> sticky_layer(const RuntimeCore& rt, std::uint32_t node);
  // How far the row moves on its sticky axis to hold to its container's edge.
  static double row_shift(const RuntimeCore& rt, std::uint32_t row, const sticky::StickyOf& setting);
  // Paint's order over the committed nodes: each parent's stuck rows after its other children.
  static std::vector<std::uint32_t> sticky_paint_order(const RuntimeCore& rt, std::uint32_t committed);
  // Whether paint draws the node after its siblings, as a stuck row.
  static bool sticky_lifted(const RuntimeCore& rt, std::uint32_t node);
  // The row's own sticky displacement (x, y) as paint applies it.
  static std::array<float, 2> stuck_offset(const RuntimeCore& rt, std::uint32_t node);
  // How much of the top of the container keyed `container` stuck rows cover, from the last
  // paint; none when `target` already shows whole inside a stuck row.
  static std::optional<double> covered_top(const RuntimeCore& rt, std::string_view container, std::optional<std::string_view> target);
  // The scroll container a sticky row holds to: the nearest one above it on its axis.
  static std::optional<std::uint32_t> sticky_container(const RuntimeCore& rt, std::uint32_t row);
  // The edge fade on `side` (0 left, 1 top, 2 right, 3 bottom) of a stuck row whose parent is
  // `parent`, inside its sticky container `container`, from the fades paint recorded this frame:
  // what reaches the container from outside it, then the fades of the nodes between. With
  // `second`, none where the row's parent fades nothing on that side.
  static sticky::Fade stuck_fade(const RuntimeCore& rt, std::uint32_t parent, std::uint32_t container, std::uint8_t side, bool second);
};

}  // namespace kivra::runtime
