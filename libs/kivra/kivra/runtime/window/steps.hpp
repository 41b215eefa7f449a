#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's window/ room, over the runtime they are handed.
struct WindowSteps {
  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  static void take_measured_layouts(RuntimeCore& rt);
};

}  // namespace kivra::runtime
