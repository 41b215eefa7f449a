#pragma once
// What a window remembers of the memoised subtrees it flattened: per memo key, where the
// subtree's nodes lie in the committed node list and what they inherited from above, so that the
// next flattening can take them over instead of walking the subtree again.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "kivra_motion/props.hpp"
#include "kivra_motion/transition.hpp"

namespace kivra::runtime::memo_reuse {

// A run of new nodes taken over from the previous list.
struct ReusedSpan {
  std::uint64_t new_start = 0;
  std::uint64_t old_start = 0;
  std::uint64_t count = 0;
  bool same_path = false;  // the run kept its paths: a candidate for a clean span
  bool moved = false;      // the old nodes were moved out, leaving placeholders
  // Every element of the run is the one the last commit laid out, unchanged (style, text and
  // children alike), so its layout slots and measured sizes still hold for it; only its place in
  // its parent may differ. Layout may keep such a run whole instead of visiting its nodes.
  bool unchanged = false;
  friend bool operator==(const ReusedSpan&, const ReusedSpan&) = default;
};

// The motion curves a parent hands its children, shared.
using Curves = std::shared_ptr<const std::pair<kivra_motion::transition::Curve, kivra_motion::transition::Curve>>;

// What a subtree inherited from above when it was flattened.
struct InheritedContext {
  std::optional<std::pair<const char*, const char*>> names;
  float response = 0.0F;
  float damping = 0.0F;
  float pixel_scale = 1.0F;
  std::uint8_t presence_kind = 0;
  std::uint8_t parent_growth = 0;
  std::uint8_t no_animation = 0;
  std::uint8_t selection_skip = 0;
  // Floats by value (a NaN never equals), names by their bytes.
  friend bool operator==(const InheritedContext& a, const InheritedContext& b);
};

// What a memo's nodes were found to be when the flattening took them over, for the list the
// commit then makes of them: none leaving, every path there, every id holding a layout slot
// (while the store hands no slot back or over), paths one after the other (both roads append
// them so), and whether a node is focusable. It holds while the arena is the one that commit
// left (`arena`, its generation then; 0 for none) and the store's slots are as they were
// (`slots`), so that the next flattening asks it once instead of asking every node.
struct Seal {
  std::uint64_t arena = 0;
  std::uint64_t slots = 0;
  bool focusable = false;
};

// A memoised subtree flattened (or taken over) in this turn. Its constructors are written out, so
// that a record made with `emplace_back()` is filled field by field instead of being cleared
// byte by byte first.
struct PendingFlat {
  std::uint64_t key = 0;
  std::size_t start = 0;
  std::size_t count = 0;
  Curves curves;
  InheritedContext context;
  Seal seal;

  PendingFlat() noexcept {}  // not `= default`, which would clear the whole record first
  PendingFlat(std::uint64_t key, std::size_t start, std::size_t count, Curves curves, const InheritedContext& context)
      : key(key), start(start), count(count), curves(std::move(curves)), context(context) {}
};

// A memoised subtree of the committed list.
struct FlattenedMemo {
  std::size_t start = 0;
  std::size_t count = 0;
  kivra_motion::props::NodeId first;
  kivra_motion::props::NodeId last;
  Curves curves;
  InheritedContext context;
  Seal seal;
};

}  // namespace kivra::runtime::memo_reuse
