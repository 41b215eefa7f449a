#pragma once
// Which entering nodes nobody could see enter: those that appear where the viewport and their
// clipping ancestors leave no room, more than a margin away. They appear without animation.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::motion {

// One side of the commit for this test.
struct UnseenInput {
  std::span<const std::uint8_t> old_drawn;    // per old node: drawn by the last paint
  std::span<const types::Node> old_nodes;
  std::span<const types::Node> new_nodes;
  std::span<const std::uint8_t> new_clips;    // per new node: it clips its children
  // An id's position in the old list; a new node whose id is not there has no old twin.
  const std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash>* old_index = nullptr;
  std::span<const memo_reuse::CleanApplySpan> clean;
  types::Rect viewport;
};

// Fills `unseen` with one mark per new node; empty when there is nothing to decide (every old
// node was drawn, or every undrawn one lies in an unchanged span).
void unseen_presence(const UnseenInput& in, std::vector<std::uint8_t>& unseen);

}  // namespace kivra::runtime::motion
