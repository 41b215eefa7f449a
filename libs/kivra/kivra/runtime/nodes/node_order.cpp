#include "kivra/runtime/nodes/node_order.hpp"

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime::node_order {

void sort_roots(std::vector<std::uint32_t>& roots) {
  if (roots.size() <= 20) {
    for (std::size_t i = 1; i < roots.size(); ++i) {
      const std::uint32_t v = roots[i];
      std::size_t j = i;
      for (; j > 0 && roots[j - 1] > v; --j) roots[j] = roots[j - 1];
      roots[j] = v;
    }
  } else {
    std::ranges::sort(roots);
  }
  roots.erase(std::ranges::unique(roots).begin(), roots.end());
}

void compute(std::span<const std::uint32_t> parents, std::span<const Place> places, std::span<const std::uint32_t> raised,
             std::vector<std::uint32_t>& out, std::uint32_t& main_count) {
  const auto n = static_cast<std::uint32_t>(parents.size());
  out.clear();
  main_count = 0;
  // first[0] heads the top-level list, first[p + 1] the children of p; linking prepends.
  std::vector<std::uint32_t> first(n + 1, n);
  std::vector<std::uint32_t> next(n, n);
  std::vector<std::uint32_t> up(n, n);
  const auto link = [&](std::uint32_t i) {
    const std::uint32_t slot = parents[i] < n ? parents[i] + 1 : 0;
    up[i] = parents[i] < n ? parents[i] : n;
    next[i] = first[slot];
    first[slot] = i;
  };
  if (places.size() != n) {
    for (std::uint32_t i = n; i-- > 0;) link(i);
  } else {
    // Prepending in three passes leaves each list as: layer kind 2 back-placed, other
    // back-placed, ordinary children, each group in arena order.
    for (const Place group : {Place::Ordinary, Place::Back, Place::BackBottom}) {
      for (std::uint32_t i = n; i-- > 0;) {
        if (places[i] == group) link(i);
      }
    }
  }
  const auto is_raised = [&](std::uint32_t i) { return std::ranges::binary_search(raised, i); };
  // Pre-order from `at`, skipping raised subtrees; done when the walk climbs back to `stop` (n:
  // past the last top-level node).
  const auto walk = [&](std::uint32_t at, std::uint32_t stop) {
    while (at != n) {
      if (!is_raised(at)) {
        out.push_back(at);
        if (first[at + 1] != n) {
          at = first[at + 1];
          continue;
        }
      }
      for (;;) {
        if (next[at] != n) {
          at = next[at];
          break;
        }
        at = up[at];
        if (at == stop || at == n) {
          at = n;
          break;
        }
      }
    }
  };
  if (n > 0) walk(first[0], n);
  main_count = static_cast<std::uint32_t>(out.size());
  for (const std::uint32_t r : raised) {
    if (r >= n) continue;
    out.push_back(r);
    if (first[r + 1] != n) walk(first[r + 1], r);
  }
  bool identity = out.size() == n;
  for (std::uint32_t k = 0; identity && k < n; ++k) identity = out[k] == k;
  if (identity) {
    out.clear();
    main_count = 0;
  }
}

}  // namespace kivra::runtime::node_order

namespace kivra::runtime {

void NodeSteps::order_children(RuntimeCore& rt) {
  const auto n = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  std::vector<std::uint32_t> parents(n, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rt.arena_.nodes[i].parented() && rt.arena_.nodes[i].parent < n) parents[i] = rt.arena_.nodes[i].parent;
  }
  std::vector<node_order::Place> places;
  if (rt.paint_.back_placed_children) {
    places.assign(n, node_order::Place::Ordinary);
    for (std::uint32_t i = 0; i < n; ++i) {
      const el::El* e = NodeSteps::painted_element(rt, i);
      if (e == nullptr || !e->rare || e->rare->placement != 2 || e->rare->layer) continue;
      places[i] = NodeSteps::sticky_layer_kind(rt, i) == 2 ? node_order::Place::BackBottom : node_order::Place::Back;
    }
  }
  rt.paint_.raised_roots.clear();
  for (const flights::Flight& f : rt.flight_.flights) {
    if (const auto at = rt.arena_.id_index.find(f.node); at != rt.arena_.id_index.end() && at->second < n) rt.paint_.raised_roots.push_back(at->second);
  }
  if (rt.paint_.flagged_roots) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rt.arena_.nodes[i].raised_root != 0) rt.paint_.raised_roots.push_back(i);
    }
  }
  node_order::sort_roots(rt.paint_.raised_roots);
  node_order::compute(parents, places, rt.paint_.raised_roots, rt.paint_.node_order, rt.paint_.node_order_main);
  if (rt.paint_.node_order.empty()) rt.paint_.raised_roots.clear();
}

std::uint8_t NodeSteps::sticky_layer_kind(const RuntimeCore& rt, std::uint32_t node) {
  // A row a kept position pins keeps the layer it was stuck in; any other node is in its own.
  std::optional<std::uint64_t> layer;
  if (node < rt.arena_.nodes.size() && rt.arena_.nodes[node].path) {
    const auto kept = std::ranges::find_if(
        rt.scrolling_.keeps, [&](const sticky::Keep& k) { return k.stuck_row && k.stuck_row_layer && *k.stuck_row == *rt.arena_.nodes[node].path; });
    if (kept != rt.scrolling_.keeps.end()) layer = kept->stuck_row_layer;
  }
  if (!layer) {
    if (const el::El* e = NodeSteps::painted_element(rt, node); e != nullptr && e->rare) layer = e->rare->layer;
  }
  // The kind is bits 40 and 41 of the layer.
  return layer ? static_cast<std::uint8_t>((*layer >> 40) & 3U) : 0;
}

}  // namespace kivra::runtime
