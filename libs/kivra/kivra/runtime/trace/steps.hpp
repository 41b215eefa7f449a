#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's trace/ room, over the runtime they are handed.
struct TraceSteps {
  // --- Tooling.
  static void report_interaction(RuntimeCore& rt, const action_tracker::Finished& finished);
  // The keyed subtrees the last recorded commit built anew, at most three, largest first: a
  // subtree is left out when one keyed subtree directly below it holds nine tenths of its work.
  static std::vector<action_tracker::RebuiltSubtree> rebuilt_subtrees(const RuntimeCore& rt);
};

}  // namespace kivra::runtime
