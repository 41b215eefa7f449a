#pragma once
// The commit's flattening as the layout tests drive it: nodes numbered in pre-order, stored in
// post-order, each child's slot pushed after it returns and its dirt handed up.

#include <cstdint>
#include <map>
#include <utility>

#include "kivra_layout/store/layout_store.hpp"

namespace kivra_layout::store::test_support {

// `Node` has a `key` and `kids`; `style_of(node)` gives the style it is stored with, and a node
// with a non-zero `fingerprint` is a measured leaf with that content.
template <class Node, class StyleOf>
struct Flattener {
  LayoutStore& store;
  StyleOf style_of;
  std::map<std::uint64_t, SlotId> slots;  // by key, as the node arena would hold them
  std::uint32_t next = 0;

  std::pair<SlotId, bool> visit(const Node& n) {
    const std::uint32_t index = next++;
    const std::size_t mark = store.pending_mark();
    bool dirty_below = false;
    for (const Node& k : n.kids) {
      const auto [slot, dirty] = visit(k);
      store.push_child(slot);
      dirty_below = dirty_below || dirty;
    }
    const auto result = store.upsert(n.key, index, style_of(n), n.fingerprint != 0, n.fingerprint, false, mark, dirty_below);
    slots[n.key] = result.first;
    return result;
  }
};

template <class Node, class StyleOf>
Flattener<Node, StyleOf> flattener(LayoutStore& store, StyleOf style_of) {
  return Flattener<Node, StyleOf>{store, std::move(style_of), {}, 0};
}

}  // namespace kivra_layout::store::test_support
