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
  virtual_rows_.remount_undo.retained = std::move(commit_.retained_tree);
  commit_.retained_tree = BuiltTree{};
  virtual_rows_.remount_undo.slots.assign(layout_.slots.begin(), layout_.slots.end());
  virtual_rows_.remount_undo.first_or_forced = commit_.last_first_or_forced;
  virtual_rows_.remount_undo.fresh_commit = motion_.scene.fresh_commit;
  virtual_rows_.remount_undo.pending = true;
}

bool RuntimeCore::remount_heights_hold(bool measured, std::vector<types::Node>& arena, BuiltTree& tree) {
  if (!virtual_rows_.remount_undo.pending) return true;
  if (measured) {
    // What stayed behind is the rows that left their windows: they go with no exit, as before.
    virtual_rows_.remount_undo.pending = false;
    commit_.spare_tree = std::move(virtual_rows_.remount_undo.retained);
    commit_.spare_tree.clear();
    virtual_rows_.remount_undo.retained = BuiltTree{};
    virtual_rows_.remount_undo.slots.clear();
    return true;
  }
  // The commit so far, backwards: the new list and tree go back to the commit's hands, and the
  // old layouts come back beside the old nodes.
  arena = std::move(arena_.nodes);
  arena_.nodes.clear();
  tree = std::move(commit_.retained_tree);
  commit_.retained_tree = std::move(commit_.spare_tree);
  commit_.spare_tree = BuiltTree{};
  std::swap(layout_.text_layouts, commit_.apply_scratch.old_text_layouts);
  std::swap(layout_.text_elisions, commit_.apply_scratch.old_text_elisions);
  std::swap(layout_.layouts, commit_.apply_scratch.old_layouts);
  commit_.apply_scratch.old_text_layouts.clear();
  commit_.apply_scratch.old_text_elisions.clear();
  commit_.apply_scratch.old_layouts.clear();
  layout_.slots.swap(virtual_rows_.remount_undo.slots);
  virtual_rows_.remount_undo.slots.clear();
  layout_.layout_reuse.blocked = true;  // the store's slots hold the remounted tree's inputs
  --arena_.commit_count;
  commit_.last_first_or_forced = virtual_rows_.remount_undo.first_or_forced;
  motion_.scene.fresh_commit = virtual_rows_.remount_undo.fresh_commit;
  virtual_rows_.rows_uncovered = true;
  return false;
}

void RuntimeCore::give_back_remount(BuiltTree& tree) {
  if (!virtual_rows_.remount_undo.pending) return;
  virtual_rows_.remount_undo.pending = false;
  BuiltTree& kept = virtual_rows_.remount_undo.retained;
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
  commit_.retained_tree = std::move(kept);
  kept = BuiltTree{};
  virtual_rows_.remount_undo.slots.clear();
  commit_.elements_taken.assign(commit_.retained_tree.nodes.size(), 0);
}

}  // namespace kivra::runtime
