#pragma once
// The bookkeeping of nodes that a flattening run takes over from the previous list: the runs it
// moved, the runs the commit found unchanged, and the way back when a flattened list is dropped
// instead of committed, so that the previous list is whole again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/memo/flattened.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::el {
struct VisualBlock;
}

namespace kivra::runtime::memo_reuse {

// A run of reused nodes that did not change in any way the commit acts on; sorted by new start,
// never overlapping.
struct CleanApplySpan {
  std::size_t new_start = 0;
  std::size_t old_start = 0;
  std::size_t count = 0;
  friend bool operator==(const CleanApplySpan&, const CleanApplySpan&) = default;
};

// An identity pair: the old node whose path string the new node took.
using IdentityPair = std::pair<std::uint32_t, std::uint32_t>;

// Takes the node out of `slot` and leaves a placeholder there: it keeps the parent link, the id,
// the box and the parent flag, and is marked leaving so that identity matching never takes it.
types::Node take_leaving_placeholder(types::Node& slot);
// The same for a node already moved out of `slot`, whose flags were `flags`: a caller that moves
// the node straight into its new list saves a move of the whole node.
void leave_placeholder(types::Node& slot, std::uint32_t flags);

// Whether two visual blocks paint alike: every colour, length and flag equal, and the same rare
// part (shared, or both absent).
bool same_visual(const el::VisualBlock& a, const el::VisualBlock& b);

// Whether position `p` of the new list lies in one of the spans (a binary search).
bool is_in_clean_spans(std::span<const CleanApplySpan> spans, std::size_t p);

// Appends a clean span, merged into the last one when it continues it in both lists.
void push_clean_span(std::vector<CleanApplySpan>& spans, CleanApplySpan span);

// Gives the old list back what a flattening run took from it: the path strings of the identity
// pairs, then every moved run, exchanged with the placeholders it left. Positions outside either
// list are a programming fault.
void restore_moved_nodes(std::vector<types::Node>& old, std::vector<types::Node>& now,
                         std::span<const ReusedSpan> spans, std::span<const IdentityPair> pairs);

}  // namespace kivra::runtime::memo_reuse

namespace kivra::runtime::apply_scratch {

// Empties the old list after a commit in which every old node survived. The nodes of moved spans
// live on in the new list and are skipped; every other node is dropped once, handed to `dropped`
// first when it is given. Spans past the list are clamped; the buffer keeps its capacity.
std::vector<types::Node> clear_old_nodes(std::vector<types::Node> old, std::span<const memo_reuse::ReusedSpan> spans,
                                         std::vector<std::pair<std::size_t, std::size_t>>& scratch,
                                         const std::function<void(types::Node&)>& dropped = {});

}  // namespace kivra::runtime::apply_scratch
