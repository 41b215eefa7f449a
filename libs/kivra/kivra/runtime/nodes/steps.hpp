#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's nodes/ room, over the runtime they are handed.
struct NodeSteps {
  // --- Element flights and the node paint order.
  static void order_children(RuntimeCore& rt);
  // The layer kind (0 to 3) of a back-placed node.
  static std::uint8_t sticky_layer_kind(const RuntimeCore& rt, std::uint32_t node);
};

}  // namespace kivra::runtime
