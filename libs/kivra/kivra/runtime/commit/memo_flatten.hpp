#pragma once
// Memo reuse while the view is flattened: an element handed back unchanged by its memo scope
// takes its nodes over from the previous list when they are still as they were, instead of
// being flattened again.

#include <cstring>
#include <string>
#include <string_view>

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

// The path a subtree would take: `head`, then a '/' when `slash` is set, then `segment`. A child
// is named by its parent's path and its own segment, so that a child taken over needs no path
// made for it; a whole path is its head alone.
struct NewPath {
  std::string_view head;
  std::string_view segment;
  bool slash = false;

  std::size_t size() const { return head.size() + (slash ? 1 : 0) + segment.size(); }
  bool is(std::string_view path) const {
    if (path.size() != size()) return false;
    const char* at = path.data();
    if (!head.empty() && std::memcmp(at, head.data(), head.size()) != 0) return false;
    at += head.size();
    if (slash && *at++ != '/') return false;
    return segment.empty() || std::memcmp(at, segment.data(), segment.size()) == 0;
  }
  void append_to(std::string& out) const {
    out.append(head);
    if (slash) out.push_back('/');
    out.append(segment);
  }
};

// Takes a memoised subtree over from the old list into `tree` at `path` under `parent`. False
// when anything about it changed; then nothing was touched. With `may_move`, a subtree that kept
// its path has its elements moved out of the retained tree (the span's moved flag) instead of
// copied.
bool try_reuse_flattened(const el::El& element, std::uint32_t parent, const NewPath& path, const Inherit& inherit,
                         RuntimeCore& core, BuiltTree& tree, bool may_move);

}  // namespace kivra::runtime::memo_reuse
