#pragma once
// The order paint and picking walk the nodes in: each parent's children in sibling order, with
// back-placed children first (drawn below their siblings), and raised subtrees (flying elements,
// nodes that asked to be raised) after the whole main tree, so above it. An empty order is the
// arena order, which most windows have.

#include <cstdint>
#include <span>
#include <vector>

namespace kivra::runtime::node_order {

// How a child sits among its siblings.
enum class Place : std::uint8_t {
  Ordinary = 0,
  Back = 1,        // back-placed, below its ordinary siblings
  BackBottom = 2,  // back-placed in layer kind 2, below every other sibling
};

// The order of `parents.size()` nodes (a parent's position, or any value at or past the count for
// a top-level node), each parent's children first by `places` (when given) and then in arena
// order, `raised` (sorted, no duplicates) walked after the main tree. Leaves `out` empty when the
// order is the arena order; `main_count` is how many entries come before the raised walks.
void compute(std::span<const std::uint32_t> parents, std::span<const Place> places, std::span<const std::uint32_t> raised,
             std::vector<std::uint32_t>& out, std::uint32_t& main_count);

// Sorts and removes duplicates, cheaply for the few roots most frames have.
void sort_roots(std::vector<std::uint32_t>& roots);

// The same walk over `order` (a parent before its subtree), with every child for which `late`
// holds moved after its siblings, its subtree with it.
template <class Late>
std::vector<std::uint32_t> late_children_last(std::span<const std::uint32_t> order, std::span<const std::uint32_t> parents,
                                              Late late);

}  // namespace kivra::runtime::node_order

#include "kivra/runtime/nodes/node_order_inl.hpp"
