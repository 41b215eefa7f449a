#pragma once
// Memo reuse while the view is flattened: an element handed back unchanged by its memo scope
// takes its nodes over from the previous list when they are still as they were, instead of
// being flattened again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "kivra/memo/flattened.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::memo_reuse {

// Whether `n` bytes at `a` and `b` are equal. Up to 16 bytes, as most segments and keys are, they
// are compared inline in two overlapping reads; the library compare cost a call each.
[[gnu::always_inline]] inline bool same_chars(const char* a, const char* b, std::size_t n) {
  const auto word = [](const char* p, auto zero) {
    decltype(zero) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return ((word(a, std::uint64_t{}) ^ word(b, std::uint64_t{})) |
            (word(a + n - 8, std::uint64_t{}) ^ word(b + n - 8, std::uint64_t{}))) == 0;
  }
  if (n >= 4) {
    return ((word(a, std::uint32_t{}) ^ word(b, std::uint32_t{})) |
            (word(a + n - 4, std::uint32_t{}) ^ word(b + n - 4, std::uint32_t{}))) == 0;
  }
  // The first, middle and last bytes cover up to three.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// Whether the element a view handed back is the element its memo built: no children of its own,
// the same shared children, and every part equal.
bool same_element(const el::El& now, const el::El& built);
// Whether two elements a view built apart hold the same in every member: no children of their
// own, equal bytes in every compared member (so the same shared parts, handlers, texts and
// inputs, not merely equal ones) and equal texts and boxed parts. Answers false whenever it cannot
// tell, so that a true answer may stand for the other element.
bool same_built_element(const el::El& a, const el::El& b);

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
    if (!same_chars(at, head.data(), head.size())) return false;
    at += head.size();
    if (slash && *at++ != '/') return false;
    return same_chars(at, segment.data(), segment.size());
  }
  void append_to(std::string& out) const {
    out.append(head);
    if (slash) out.push_back('/');
    out.append(segment);
  }
};

// Memos taken over one after the other, each in its old place, whose nodes are moved over as one
// block when the block ends: one insert, one rebase and one paths append in place of one each
// per memo. While a block waits, the tree's nodes and paths end where it begins.
struct MovedBlock {
  std::uint32_t count = 0;  // 0: none waits
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  // The parent of its memos' roots in the old list, before the block, and in the new one.
  std::uint32_t old_parent = 0;
  std::uint32_t parent = 0;
  std::uint32_t old_paths_start = 0;
  std::uint32_t old_paths_end = 0;
};

// The number of nodes `tree` holds once the waiting block is moved over.
inline std::size_t built_size(const BuiltTree& tree, const MovedBlock& block) {
  return block.count != 0 ? std::size_t{block.new_start} + block.count : tree.nodes.size();
}

// Moves the waiting block's nodes, paths and elements over into `tree`, and marks its elements
// taken; nothing when none waits.
void move_block(MovedBlock& block, records::Commit& commit, BuiltTree& tree);

// Takes a memoised subtree over from the old list into `tree` at `path` under `parent`. False
// when anything about it changed; then nothing was touched. With `may_move`, a subtree that kept
// its path has its elements moved out of the retained tree (the span's moved flag) instead of
// copied; such subtrees one after the other wait in `block`, which the caller moves over before
// it adds nodes or paths of its own and when the build ends.
bool try_reuse_flattened(const el::El& element, std::uint32_t parent, const NewPath& path, const Inherit& inherit,
                         const RuntimeCore& core, records::Commit& commit, BuiltTree& tree, bool may_move,
                         MovedBlock& block);

// After a memo that started or joined the waiting block under `parent`, whose path is `head`,
// takes over the memos among `kids`, from the first on, that follow it in the old list into the
// same block: each asked only what the whole test above would still ask of it, the rest being
// known for the run. Gives how many it took; the first one it did not take goes the whole way.
std::size_t take_following(std::span<const el::El> kids, std::uint32_t parent, std::string_view head,
                           const Inherit& inherit, RuntimeCore& core, BuiltTree& tree, bool may_move,
                           MovedBlock& block);

}  // namespace kivra::runtime::memo_reuse
