#include "kivra/runtime/commit/layout_reuse.hpp"

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::layout_reuse {

namespace {
// How many nodes ahead the keeper fetches the slots it is about to check.
constexpr std::uint64_t kAhead = 8;
}  // namespace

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
  // The node's subtree, then each sibling's after it, is kept whole while it lies inside the run
  // and every one of its slots is still its own: the rows of a run are kept in one call.
  const std::vector<BuiltNode>& built = tree_.nodes;
  const auto span_end = static_cast<std::uint32_t>(span.new_start + span.count);
  const std::uint32_t parent = built[node].parent;
  std::uint32_t end = node;
  while (end < span_end && (end == node || built[end].parent == parent)) {
    const std::uint32_t root = end;
    // The subtree is the run of following nodes whose parents lie inside it.
    const auto inside = [&](std::uint32_t p) { return built[p].parent >= root && built[p].parent != types::none_position; };
    std::uint32_t sub_end = root + 1;
    while (sub_end < span_end && inside(sub_end)) ++sub_end;
    // A subtree that goes on past the run's end holds nodes the run does not: it is stored again.
    if (sub_end == span_end && span_end < built.size() && inside(span_end)) break;
    const std::uint64_t old_start = span.old_start + (root - span.new_start);
    if (old_start + (sub_end - root) > reuse_.old_slots.size()) break;
    if (!keepable(root, sub_end, old_start)) break;
    for (std::uint32_t k = root; k < sub_end; ++k) {
      const kivra_layout::store::SlotId slot = reuse_.old_slots[old_start + (k - root)];
      store_.keep(slot, k);
      slots_[k] = slot;
    }
    end = sub_end;
  }
  reuse_.kept += end - node;
  return end;
}

bool SubtreeKeeper::keepable(std::uint32_t start, std::uint32_t end, std::uint64_t old_start) const {
  for (std::uint32_t k = start; k < end; ++k) {
    const std::uint64_t at = old_start + (k - start);
    // The slots of a run lie apart in the store, each read for its key and its marks: the ones a
    // few nodes on are fetched while this one is checked.
    if (at + kAhead < reuse_.old_slots.size() && reuse_.old_slots[at + kAhead] < store_.slot_count()) {
      const kivra_layout::store::RetainedSlot& next = store_.slot(reuse_.old_slots[at + kAhead]);
      __builtin_prefetch(&next.key);
      __builtin_prefetch(&next.count_and_marks);
    }
    const kivra_layout::store::SlotId slot = reuse_.old_slots[at];
    if (!store_.keepable(slot, nodes_[k].id.value)) return false;
    // The text measured must be the one the slot measured: a live text changes its element in
    // place between commits. A concealed text has no key (its content is never hashed) and is
    // measured on every pass.
    const kivra_layout::store::RetainedSlot& kept = store_.slot(slot);
    const std::uint64_t measured = kept.measured_leaf() ? kept.leaf_fingerprint : 0;
    const std::uint64_t key = tree_.nodes[k].measure_key;
    if (measured != (key != 0 ? (key | 1U) : 0) || measured == 1) return false;
  }
  return true;
}

}  // namespace kivra::runtime::layout_reuse
