#include "kivra/runtime/commit/layout_reuse.hpp"

#include <algorithm>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::layout_reuse {

bool unchanged_since_last_commit(const memo_reuse::ReusedSpan& span) {
  // A run that kept its paths is a memoised subtree taken over in its old place, or rows and
  // surroundings a remount moved over: the old elements themselves, so their layout inputs.
  return span.same_path && span.count > 0;
}

SubtreeKeeper::SubtreeKeeper(LayoutReuse& reuse, const BuiltTree& tree, const std::vector<types::Node>& nodes,
                             kivra_layout::store::LayoutStore& store, std::vector<kivra_layout::store::SlotId>& slots)
    : reuse_(reuse), tree_(tree), nodes_(nodes), store_(store), slots_(slots) {
  reuse_.kept = 0;
}

std::uint32_t SubtreeKeeper::keep(std::uint32_t node) {
  if (reuse_.blocked || node == 0) return node;
  const std::vector<memo_reuse::ReusedSpan>& spans = tree_.reused;
  while (span_ < spans.size() && spans[span_].new_start + spans[span_].count <= node) ++span_;
  if (span_ >= spans.size()) return node;
  const memo_reuse::ReusedSpan& span = spans[span_];
  if (node < span.new_start || !unchanged_since_last_commit(span)) return node;
  kept_from_ = span.old_start + (node - span.new_start);
  // The node's subtree, then each sibling's after it, is kept whole while it lies inside the run
  // and every one of its slots is still its own: the rows of a run are kept in one call.
  const BuiltNode* built = tree_.nodes.data();
  const std::size_t built_count = tree_.nodes.size();
  const types::Node* nodes = nodes_.data();
  const auto span_end = static_cast<std::uint32_t>(span.new_start + span.count);
  const std::uint32_t parent = built[node].parent;
  // The subtree of `root` is the run of following nodes whose parents lie inside it.
  const auto inside = [&](std::uint32_t k, std::uint32_t root) {
    return built[k].parent >= root && built[k].parent != types::none_position;
  };
  // Whether the old slots from `old_start` on still serve the nodes from `root` on: each must be
  // registered under its node's id and hold the text it measured, as a live text changes its
  // element in place between commits. A concealed text has no key (its content is never hashed)
  // and is measured on every pass.
  const auto keep_from = [&](std::uint32_t root, std::uint32_t stop) {
    const std::uint64_t old_start = span.old_start + (root - span.new_start);
    const types::Node* const from_node = nodes + root;
    const BuiltNode* const from_built = built + root;
    const auto holds = [from_node, from_built](std::size_t i, const kivra_layout::store::RetainedSlot& kept) {
      if (kept.key != from_node[i].id.value) return false;
      const std::uint64_t measured = kept.measured_leaf() ? kept.leaf_fingerprint : 0;
      const std::uint64_t key = from_built[i].measure_key;
      return measured == (key != 0 ? (key | 1U) : 0) && measured != 1;
    };
    if (!store_.keep_all(reuse_.old_slots, old_start, stop - root, root, holds)) return false;
    std::copy_n(reuse_.old_slots.begin() + static_cast<std::ptrdiff_t>(old_start), stop - root, slots_.begin() + root);
    return true;
  };
  // The siblings' subtrees as one block: where they end, and where the last of them starts. Each
  // subtree's root joins its parent's children as the walk finds it, taken back when the block
  // does not hold. A block longer than the old slots from its first on does not hold, so the walk
  // goes no further.
  const std::size_t mark = store_.pending_mark();
  const std::vector<kivra_layout::store::SlotId>& old_slots = reuse_.old_slots;
  const std::uint64_t old_room = old_slots.size() > kept_from_ ? old_slots.size() - kept_from_ : 0;
  const auto walk_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(span_end, node + old_room));
  const kivra_layout::store::SlotId* const old_ids = old_slots.data() + (old_room != 0 ? kept_from_ : 0);
  bool fits = old_room != 0;
  if (fits) store_.push_child(old_ids[0]);
  std::uint32_t block_end = node + 1;
  std::uint32_t last_root = node;
  const auto ends_block = [&](std::uint32_t p) { return p == types::none_position || p < last_root; };
  for (; block_end < walk_end; ++block_end) {
    const std::uint32_t p = built[block_end].parent;
    if (p == parent) {
      last_root = block_end;
      store_.push_child(old_ids[block_end - node]);
    } else if (ends_block(p)) {
      break;
    }
  }
  // Where the old slots end before the run does, the block fits only when it ends there too.
  if (fits && block_end == walk_end && walk_end < span_end) {
    const std::uint32_t p = built[walk_end].parent;
    fits = p != parent && ends_block(p);
  }
  // A subtree that goes on past the run's end holds nodes the run does not: it is stored again.
  if (fits && block_end == span_end && span_end < built_count && inside(span_end, last_root)) {
    block_end = last_root;
    store_.drop_pending(store_.pending_mark() - 1);
  }
  // Mostly every slot holds, and the block is claimed at once; else subtree by subtree, up to the
  // first that does not.
  if (fits && block_end > node && keep_from(node, block_end)) {
    reuse_.kept += block_end - node;
    return block_end;
  }
  store_.drop_pending(mark);
  std::uint32_t end = node;
  while (end < span_end && (end == node || built[end].parent == parent)) {
    const std::uint32_t root = end;
    std::uint32_t sub_end = root + 1;
    while (sub_end < span_end && inside(sub_end, root)) ++sub_end;
    if (sub_end == span_end && span_end < built_count && inside(span_end, root)) break;
    if (!keep_from(root, sub_end)) break;
    store_.push_child(slots_[root]);
    end = sub_end;
  }
  reuse_.kept += end - node;
  return end;
}

}  // namespace kivra::runtime::layout_reuse
