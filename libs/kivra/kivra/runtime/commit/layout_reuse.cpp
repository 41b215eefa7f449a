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

void SubtreeKeeper::enter_span(std::size_t index) {
  // A node of the run whose subtree goes on past the run's end is an ancestor of the node right
  // after it: only those are stored again.
  const memo_reuse::ReusedSpan& span = tree_.reused[index];
  reuse_.open.clear();
  const std::uint64_t end = span.new_start + span.count;
  if (end >= tree_.nodes.size()) return;
  for (std::uint32_t p = tree_.nodes[end].parent; p != types::none_position && p >= span.new_start;
       p = tree_.nodes[p].parent) {
    reuse_.open.push_back(p);
  }
}

bool SubtreeKeeper::keep(std::uint32_t node) {
  if (reuse_.blocked || node == 0) return false;
  const std::vector<memo_reuse::ReusedSpan>& spans = tree_.reused;
  while (span_ < spans.size() && spans[span_].new_start + spans[span_].count <= node) {
    ++span_;
    entered_ = false;
  }
  if (span_ >= spans.size()) return false;
  const memo_reuse::ReusedSpan& span = spans[span_];
  if (node < span.new_start || !unchanged_since_last_commit(span)) return false;
  if (!entered_) {
    enter_span(span_);
    entered_ = true;
  }
  if (std::find(reuse_.open.begin(), reuse_.open.end(), node) != reuse_.open.end()) return false;

  // The subtree is the run of following nodes whose parents lie inside it.
  const auto span_end = static_cast<std::uint32_t>(span.new_start + span.count);
  std::uint32_t end = node + 1;
  while (end < span_end && tree_.nodes[end].parent >= node && tree_.nodes[end].parent != types::none_position) ++end;
  const std::uint64_t old_start = span.old_start + (node - span.new_start);
  if (old_start + (end - node) > reuse_.old_slots.size()) return false;
  for (std::uint32_t k = node; k < end; ++k) {
    const kivra_layout::store::SlotId slot = reuse_.old_slots[old_start + (k - node)];
    if (!store_.keepable(slot, nodes_[k].id.value)) return false;
    // The text measured must be the one the slot measured: a live text changes its element in
    // place between commits. A concealed text has no key (its content is never hashed) and is
    // measured on every pass.
    const kivra_layout::store::RetainedSlot& kept = store_.slot(slot);
    const std::uint64_t measured = kept.measured_leaf() ? kept.leaf_fingerprint : 0;
    const std::uint64_t key = tree_.nodes[k].measure_key;
    if (measured != (key != 0 ? (key | 1U) : 0) || measured == 1) return false;
  }
  for (std::uint32_t k = node; k < end; ++k) {
    const kivra_layout::store::SlotId slot = reuse_.old_slots[old_start + (k - node)];
    store_.keep(slot, k);
    slots_[k] = slot;
  }
  reuse_.kept += end - node;
  return true;
}

}  // namespace kivra::runtime::layout_reuse
