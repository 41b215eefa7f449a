#pragma once
// Layout reuse for subtrees a commit took over unchanged: their layout slots are claimed as the
// last commit left them, with their styles, child lists, cached layouts and last boxes, instead
// of being stored again node by node. The layout engine then finds their caches intact and lays
// each such subtree out by its root's cached result, so only the container around it places it.

#include <cstdint>
#include <vector>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra_layout/store/layout_store.hpp"

namespace kivra::runtime {

struct BuiltTree;
namespace types {
struct Node;
}

namespace layout_reuse {

// Whether a run the commit took over holds the same subtrees as at the last commit: the same
// elements under the same paths, so the same node ids, styles, children and texts.
bool unchanged_since_last_commit(const memo_reuse::ReusedSpan& span);

// The last commit's slots and what the flattening kept of them.
struct LayoutReuse {
  std::vector<kivra_layout::store::SlotId> old_slots;  // the last commit's slots, by old position
  std::size_t kept = 0;                                // nodes whose slots the last flattening kept
  // The last flattening was taken back: its slots hold what that tree had, not the committed one.
  bool blocked = false;
};

// Claims the slots of unchanged subtrees while the commit flattens its tree into the store. Ask it
// for every node in increasing position order.
class SubtreeKeeper {
 public:
  SubtreeKeeper(LayoutReuse& reuse, const BuiltTree& tree, const std::vector<types::Node>& nodes,
                kivra_layout::store::LayoutStore& store, std::vector<kivra_layout::store::SlotId>& slots);
  // Claims the subtree rooted at `node` when it lies whole inside an unchanged run and every one
  // of its slots is still its own, and so on for the siblings after it while they do too; answers
  // the position after the last subtree claimed, `node` when none was (each claimed subtree's
  // root then has its slot in `slots`, and is pushed as a child of its parent in the store).
  std::uint32_t keep(std::uint32_t node);
  // The last commit's position of the first node the last `keep` claimed.
  std::uint64_t kept_from() const { return kept_from_; }

 private:
  LayoutReuse& reuse_;
  const BuiltTree& tree_;
  const std::vector<types::Node>& nodes_;
  kivra_layout::store::LayoutStore& store_;
  std::vector<kivra_layout::store::SlotId>& slots_;
  std::size_t span_ = 0;
  std::uint64_t kept_from_ = 0;
};

}  // namespace layout_reuse
}  // namespace kivra::runtime
