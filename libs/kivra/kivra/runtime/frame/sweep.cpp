// The sweep of departed nodes: nodes that left the motion scene leave the arena in the frame
// pass that saw them go, with the lists that run beside the arena, and every index is remapped.

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"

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

void FrameSteps::sweep_departed(RuntimeCore& rt) {
  rt.paint_.invalidate_exit_mask();
  // The arena's positions change: the focus rings are found again, and what was indexed by
  // position (the scroll containers, the keys) describes another arena.
  ++rt.focus_.focus_moves;
  ++rt.arena_.arena_generation;
  std::vector<types::Node> old = std::move(rt.arena_.nodes);
  const std::size_t m = old.size();
  rt.arena_.nodes = std::move(rt.commit_.spare_nodes);
  rt.arena_.nodes.clear();
  rt.arena_.nodes.reserve(m);
  rt.commit_.spare_nodes = {};
  rt.frame_.sweep_remap.assign(m, types::none_position);
  rt.arena_.id_index.clear();
  for (std::size_t k = 0; k < m; ++k) {
    types::Node& node = old[k];
    if (!rt.motion_.scene.contains(node.id)) {
      rt.paint_.paint_scratch.caches.forget(node.id);
      continue;
    }
    if (node.parented()) {
      // Parents come first, so the parent's new place is known; a child whose parent went
      // becomes a root.
      const std::uint32_t parent = node.parent < m ? rt.frame_.sweep_remap[node.parent] : types::none_position;
      node.parent = parent;
      if (parent == types::none_position) node.flags &= ~types::Node::has_parent;
    }
    const auto at = static_cast<std::uint32_t>(rt.arena_.nodes.size());
    rt.frame_.sweep_remap[k] = at;
    rt.arena_.id_index.insert_or_assign(node.id, at);
    rt.arena_.nodes.push_back(std::move(node));
  }
  // The lists that run beside the arena follow it.
  keep_beside(rt.arena_.boxes, rt.frame_.sweep_remap);
  keep_beside(rt.layout_.slots, rt.frame_.sweep_remap);
  keep_beside(rt.layout_.layouts, rt.frame_.sweep_remap);
  keep_beside(rt.layout_.text_layouts, rt.frame_.sweep_remap);
  if (rt.commit_.retained_tree.nodes.size() == m) {
    keep_beside(rt.commit_.retained_tree.nodes, rt.frame_.sweep_remap);
    for (BuiltNode& built : rt.commit_.retained_tree.nodes) {
      if (built.parent != types::none_position && built.parent < m) built.parent = rt.frame_.sweep_remap[built.parent];
    }
    // The memoised subtrees' nodes moved with the arena and the retained tree.
    static_assert(memo::MemoCache::REMOVED == types::none_position);
    rt.commit_.memo.on_prune(rt.frame_.sweep_remap);
  }
  std::erase_if(rt.presence_.leaving_elements, [&rt](const auto& kept) { return !rt.arena_.id_index.contains(kept.first); });
  std::erase_if(rt.presence_.leaving_texts, [&rt](const records::Presence::LeavingText& kept) { return !rt.arena_.id_index.contains(kept.id); });
  if (!rt.motion_.loops.empty()) std::erase_if(rt.motion_.loops, [&rt](const auto& entry) { return !rt.arena_.id_index.contains(entry.first); });
  old.clear();
  rt.commit_.spare_nodes = std::move(old);
  rt.frame_.sweep_remap.clear();
}

}  // namespace kivra::runtime
