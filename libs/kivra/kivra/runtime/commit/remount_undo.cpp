// The undo of a remount. A remounted tree is committed like a built one, but its rows' heights are
// only known once it is laid out; when they leave a viewport over rows that are not mounted, the
// turn needs the view after all. The remounted commit is then taken back before it replaced
// anything: the node list, the retained tree and the layouts are as they were before the splice,
// and the view's build is the turn's one commit, so that no row enters or leaves twice.

#include <utility>

#include "base/panic.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::keep_for_remount_undo() {
  remount_undo.retained = std::move(retained_tree);
  retained_tree = BuiltTree{};
  remount_undo.slots.assign(slots.begin(), slots.end());
  remount_undo.first_or_forced = last_first_or_forced;
  remount_undo.fresh_commit = scene.fresh_commit;
  remount_undo.pending = true;
}

bool RuntimeCore::remount_heights_hold(bool measured, std::vector<types::Node>& arena, BuiltTree& tree) {
  if (!remount_undo.pending) return true;
  if (measured) {
    // What stayed behind is the rows that left their windows: they go with no exit, as before.
    remount_undo.pending = false;
    spare_tree = std::move(remount_undo.retained);
    spare_tree.clear();
    remount_undo.retained = BuiltTree{};
    remount_undo.slots.clear();
    return true;
  }
  // The commit so far, backwards: the new list and tree go back to the commit's hands, and the
  // old layouts come back beside the old nodes.
  arena = std::move(nodes);
  nodes.clear();
  tree = std::move(retained_tree);
  retained_tree = std::move(spare_tree);
  spare_tree = BuiltTree{};
  std::swap(text_layouts, apply_scratch.old_text_layouts);
  std::swap(text_elisions, apply_scratch.old_text_elisions);
  std::swap(layouts, apply_scratch.old_layouts);
  apply_scratch.old_text_layouts.clear();
  apply_scratch.old_text_elisions.clear();
  apply_scratch.old_layouts.clear();
  slots.swap(remount_undo.slots);
  remount_undo.slots.clear();
  layout_reuse.blocked = true;  // the store's slots hold the remounted tree's inputs
  --commit_count;
  last_first_or_forced = remount_undo.first_or_forced;
  scene.fresh_commit = remount_undo.fresh_commit;
  rows_uncovered = true;
  return false;
}

void RuntimeCore::give_back_remount(BuiltTree& tree) {
  if (!remount_undo.pending) return;
  remount_undo.pending = false;
  BuiltTree& kept = remount_undo.retained;
  // The runs the splice moved over keep their paths; the entering rows' own memo runs are given
  // back by the commit's unwinding, against the retained tree restored here.
  for (memo_reuse::ReusedSpan& span : tree.reused) {
    if (span.moved || !span.same_path) continue;
    for (std::uint64_t i = 0; i < span.count; ++i) {
      const auto from = static_cast<std::size_t>(span.new_start + i);
      const auto to = static_cast<std::size_t>(span.old_start + i);
      if (from >= tree.nodes.size() || to >= kept.nodes.size()) base::fatal("a remounted run lies outside its tree");
      kept.nodes[to].held = std::move(tree.nodes[from].held);
    }
  }
  retained_tree = std::move(kept);
  kept = BuiltTree{};
  remount_undo.slots.clear();
  elements_taken.assign(retained_tree.nodes.size(), 0);
}

}  // namespace kivra::runtime
