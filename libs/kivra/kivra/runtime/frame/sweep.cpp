// The sweep of departed nodes: nodes that left the motion scene leave the arena in the frame
// pass that saw them go, with the lists that run beside the arena, and every index is remapped.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

// Keeps the entries of a list beside the arena whose node stays; a list that does not run beside
// the arena this frame is left alone.
template <class T>
void keep_beside(std::vector<T>& list, const std::vector<std::uint32_t>& remap) {
  if (list.size() != remap.size()) return;
  std::size_t to = 0;
  for (std::size_t k = 0; k < remap.size(); ++k) {
    if (remap[k] == types::none_position) continue;
    if (to != k) list[to] = std::move(list[k]);
    ++to;
  }
  list.resize(to);
}

}  // namespace

void RuntimeCore::sweep_departed() {
  paint_.invalidate_exit_mask();
  // The arena's positions change: the focus rings are found again, and what was indexed by
  // position (the scroll containers, the keys) describes another arena.
  ++focus_.focus_moves;
  ++arena_.arena_generation;
  std::vector<types::Node> old = std::move(arena_.nodes);
  const std::size_t m = old.size();
  arena_.nodes = std::move(commit_.spare_nodes);
  arena_.nodes.clear();
  arena_.nodes.reserve(m);
  commit_.spare_nodes = {};
  frame_.sweep_remap.assign(m, types::none_position);
  arena_.id_index.clear();
  for (std::size_t k = 0; k < m; ++k) {
    types::Node& node = old[k];
    if (!motion_.scene.contains(node.id)) {
      paint_.paint_scratch.caches.forget(node.id);
      continue;
    }
    if (node.parented()) {
      // Parents come first, so the parent's new place is known; a child whose parent went
      // becomes a root.
      const std::uint32_t parent = node.parent < m ? frame_.sweep_remap[node.parent] : types::none_position;
      node.parent = parent;
      if (parent == types::none_position) node.flags &= ~types::Node::has_parent;
    }
    const auto at = static_cast<std::uint32_t>(arena_.nodes.size());
    frame_.sweep_remap[k] = at;
    arena_.id_index.insert_or_assign(node.id, at);
    arena_.nodes.push_back(std::move(node));
  }
  // The lists that run beside the arena follow it.
  keep_beside(arena_.boxes, frame_.sweep_remap);
  keep_beside(layout_.slots, frame_.sweep_remap);
  keep_beside(layout_.layouts, frame_.sweep_remap);
  keep_beside(layout_.text_layouts, frame_.sweep_remap);
  if (commit_.retained_tree.nodes.size() == m) {
    keep_beside(commit_.retained_tree.nodes, frame_.sweep_remap);
    for (BuiltNode& built : commit_.retained_tree.nodes) {
      if (built.parent != types::none_position && built.parent < m) built.parent = frame_.sweep_remap[built.parent];
    }
    // The memoised subtrees' nodes moved with the arena and the retained tree.
    static_assert(memo::MemoCache::REMOVED == types::none_position);
    commit_.memo.on_prune(frame_.sweep_remap);
  }
  std::erase_if(presence_.leaving_elements, [this](const auto& kept) { return !arena_.id_index.contains(kept.first); });
  std::erase_if(presence_.leaving_texts, [this](const LeavingText& kept) { return !arena_.id_index.contains(kept.id); });
  if (!motion_.loops.empty()) std::erase_if(motion_.loops, [this](const auto& entry) { return !arena_.id_index.contains(entry.first); });
  old.clear();
  commit_.spare_nodes = std::move(old);
  frame_.sweep_remap.clear();
}

}  // namespace kivra::runtime
