// The undo of a remount. A remounted tree is committed like a built one, but its rows' heights are
// only known once it is laid out; when they leave a viewport over rows that are not mounted, the
// turn needs the view after all. The remounted commit is then taken back before it replaced
// anything: the node list, the retained tree and the layouts are as they were before the splice,
// and the view's build is the turn's one commit, so that no row enters or leaves twice.

#include <utility>

#include "base/panic.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

void CommitSteps::keep_for_remount_undo(RuntimeCore& rt) {
  rt.virtual_rows_.remount_undo.retained = std::move(rt.commit_.retained_tree);
  rt.commit_.retained_tree = BuiltTree{};
  rt.virtual_rows_.remount_undo.slots.assign(rt.layout_.slots.begin(), rt.layout_.slots.end());
  rt.virtual_rows_.remount_undo.first_or_forced = rt.commit_.last_first_or_forced;
  rt.virtual_rows_.remount_undo.fresh_commit = rt.motion_.scene.fresh_commit;
  rt.virtual_rows_.remount_undo.pending = true;
}

bool CommitSteps::remount_heights_hold(RuntimeCore& rt, bool measured, std::vector<types::Node>& arena, BuiltTree& tree) {
  if (!rt.virtual_rows_.remount_undo.pending) return true;
  if (measured) {
    // What stayed behind is the rows that left their windows: they go with no exit, as before.
    rt.virtual_rows_.remount_undo.pending = false;
    rt.commit_.spare_tree = std::move(rt.virtual_rows_.remount_undo.retained);
    rt.commit_.spare_tree.clear();
    rt.virtual_rows_.remount_undo.retained = BuiltTree{};
    rt.virtual_rows_.remount_undo.slots.clear();
    return true;
  }
  // The commit so far, backwards: the new list and tree go back to the commit's hands, and the
  // old layouts come back beside the old nodes.
  arena = std::move(rt.arena_.nodes);
  rt.arena_.nodes.clear();
  tree = std::move(rt.commit_.retained_tree);
  rt.commit_.retained_tree = std::move(rt.commit_.spare_tree);
  rt.commit_.spare_tree = BuiltTree{};
  std::swap(rt.layout_.text_layouts, rt.commit_.apply_scratch.old_text_layouts);
  std::swap(rt.layout_.text_elisions, rt.commit_.apply_scratch.old_text_elisions);
  std::swap(rt.layout_.layouts, rt.commit_.apply_scratch.old_layouts);
  rt.commit_.apply_scratch.old_text_layouts.clear();
  rt.commit_.apply_scratch.old_text_elisions.clear();
  rt.commit_.apply_scratch.old_layouts.clear();
  rt.layout_.slots.swap(rt.virtual_rows_.remount_undo.slots);
  rt.virtual_rows_.remount_undo.slots.clear();
  rt.layout_.layout_reuse.blocked = true;  // the store's slots hold the remounted tree's inputs
  --rt.arena_.commit_count;
  rt.commit_.last_first_or_forced = rt.virtual_rows_.remount_undo.first_or_forced;
  rt.motion_.scene.fresh_commit = rt.virtual_rows_.remount_undo.fresh_commit;
  rt.virtual_rows_.rows_uncovered = true;
  return false;
}

void CommitSteps::give_back_remount(RuntimeCore& rt, BuiltTree& tree) {
  if (!rt.virtual_rows_.remount_undo.pending) return;
  rt.virtual_rows_.remount_undo.pending = false;
  BuiltTree& kept = rt.virtual_rows_.remount_undo.retained;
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
  rt.commit_.retained_tree = std::move(kept);
  kept = BuiltTree{};
  rt.virtual_rows_.remount_undo.slots.clear();
  rt.commit_.elements_taken.assign(rt.commit_.retained_tree.nodes.size(), 0);
}

}  // namespace kivra::runtime
