#pragma once
// Memo reuse while the view is flattened: an element handed back unchanged by its memo scope
// takes its nodes over from the previous list when they are still as they were, instead of
// being flattened again.

#include <string>

#include "kivra/memo/flattened.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::memo_reuse {

// Whether the element a view handed back is the element its memo built: no children of its own,
// the same shared children, and every part equal.
bool same_element(const el::El& now, const el::El& built);

// What an element's children inherit: the element's own names, timing, flags and curves where
// it sets them, else the element's own inheritance.
struct Inherit {
  InheritedContext context;
  Curves curves;
};
Inherit inherited_context(const el::El& parent, const Inherit& above);

// Takes a memoised subtree over from the old list into `tree` at `path` under `parent`. False
// when anything about it changed; then nothing was touched. With `may_move`, a subtree that kept
// its path has its elements moved out of the retained tree (the span's moved flag) instead of
// copied.
bool try_reuse_flattened(const el::El& element, std::uint32_t parent, const std::string& path, const Inherit& inherit,
                         RuntimeCore& core, BuiltTree& tree, bool may_move);

}  // namespace kivra::runtime::memo_reuse
