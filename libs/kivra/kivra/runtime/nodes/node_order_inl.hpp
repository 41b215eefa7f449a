#pragma once
// The template half of node_order.hpp.

#include <unordered_map>

namespace kivra::runtime::node_order {

template <class Late>
std::vector<std::uint32_t> late_children_last(std::span<const std::uint32_t> order, std::span<const std::uint32_t> parents,
                                              Late late) {
  // Children lists in the order they appear; a node whose parent is not in `order` is a root.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  std::vector<std::uint32_t> roots;
  std::unordered_map<std::uint32_t, bool> listed;
  for (const std::uint32_t n : order) listed.emplace(n, true);
  for (const std::uint32_t n : order) {
    const std::uint32_t p = n < parents.size() ? parents[n] : n;
    if (p < parents.size() && listed.contains(p)) {
      children[p].push_back(n);
    } else {
      roots.push_back(n);
    }
  }
  std::vector<std::uint32_t> out;
  out.reserve(order.size());
  const auto visit = [&](const auto& self, const std::vector<std::uint32_t>& list) -> void {
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::uint32_t n : list) {
        if ((late(n) ? 1 : 0) != pass) continue;
        out.push_back(n);
        if (const auto c = children.find(n); c != children.end()) self(self, c->second);
      }
    }
  };
  visit(visit, roots);
  return out;
}

}  // namespace kivra::runtime::node_order
