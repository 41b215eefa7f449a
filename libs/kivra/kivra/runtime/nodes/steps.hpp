#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's nodes/ room, over the runtime they are handed.
struct NodeSteps {
  // --- Element flights and the node paint order.
  static void order_children(RuntimeCore& rt);
  // The layer kind (0 to 3) of a back-placed node.
  static std::uint8_t sticky_layer_kind(const RuntimeCore& rt, std::uint32_t node);

  // --- Leaving nodes (nodes/leaving.cpp), read by every phase after the commit.
  // Whether a node leaves with itself or an ancestor: one byte of the exit mask the frame pass
  // builds, or outside the pass a walk up the parent chain.
  static bool is_exiting(const RuntimeCore& rt, std::uint32_t node);
  // The element paint draws the arena node at `node` from: its committed one, or for a kept
  // leaving node the one it left with; none for a leaving node without one.
  static const el::El* painted_element(const RuntimeCore& rt, std::uint32_t node);

  // --- Drawn places (nodes/local_point.cpp).
  // The window point (x, y) in the node's own coordinates: against where the last paint drew it,
  // its zoom undone, or against its laid-out box while paint has not drawn it.
  static action::Point local_point(const RuntimeCore& rt, std::uint32_t node, float x, float y);
};

}  // namespace kivra::runtime
