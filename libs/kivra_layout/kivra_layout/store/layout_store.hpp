#pragma once
// The retained layout tree of one window's runtime. Every commit flattens the element tree into
// it: each laid-out element is matched by a 64-bit key to a slot that survives from pass to pass
// with its compact style, child list, layout cache and last layout, and only slots whose inputs
// changed are marked dirty. Child lists are flat ranges in two double-buffered vectors.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra_layout/cache/compact_cache.hpp"
#include "kivra_layout/engine/engine.hpp"
#include "kivra_layout/style/compact_style.hpp"

namespace kivra_layout::store {

using SlotId = std::uint32_t;
inline constexpr std::uint32_t kUnclaimed = 0xFFFFFFFFU;

struct FxU64 {
  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(key * 0x517cc1b727220a95ULL); }
};

struct RetainedSlot {
  style::CompactStyle style = style::CompactStyle::slot_default();
  cache::CompactCache cache;
  float content_insets[4] = {};  // left, top, right, bottom
  float location[2] = {};
  float size[2] = {};
  std::uint64_t leaf_fingerprint = 0;
  // The key the slot is registered under, so that a reused subtree can claim its slots without
  // looking each key up; all ones while the slot is free.
  std::uint64_t key = ~std::uint64_t{0};
  std::unique_ptr<engine::GridDetails> grid_details;
  // What the flex algorithm derived from the slot's children, and the slot's places in the two
  // records of its own parent's.
  engine::FlexMemoPtr flex_memo;
  std::uint32_t memo_place[2] = {~std::uint32_t{0}, ~std::uint32_t{0}};
  std::uint32_t child_start = 0;
  // Bits 0-29 the number of children, bit 30 touched in this pass, bit 31 measured leaf.
  std::uint32_t count_and_marks = 0;

  static constexpr std::uint32_t kTouched = 1U << 30;
  static constexpr std::uint32_t kMeasuredLeaf = 1U << 31;
  static constexpr std::uint32_t kCountMask = kTouched - 1;
  std::uint32_t child_count() const { return count_and_marks & kCountMask; }
  bool touched() const { return (count_and_marks & kTouched) != 0; }
  bool measured_leaf() const { return (count_and_marks & kMeasuredLeaf) != 0; }
};

// What a slot's node was last placed in the window from: the slot's cache stamp then, and the
// window point its box had. While the stamp holds, nothing below the node was laid out again, so
// that a subtree under it whose point holds too may keep the boxes that placement gave it. Stamps
// are never given twice, so an entry left from a slot's earlier life matches nothing; 0 while
// unknown.
struct Placement {
  std::uint64_t stamp = 0;
  float origin[2] = {};
};

// A run of sibling subtrees, the nodes `first` up to `end` with `parent` their parent, whose slots
// a commit kept whole and whose layout fields it carried over from the last placement. The
// placement leaves them as they are when the parent's slot kept its cache stamp and its window
// point since it was last placed (`stood` then says so), and places them again otherwise.
struct KeptRun {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t parent = 0;
  bool stood = false;
  float origin[2] = {};  // the parent's window point when the run was last placed
};

// A node whose key changed when a reused subtree moved.
struct MovedNode {
  std::uint64_t old_key = 0;
  std::uint64_t new_key = 0;
  SlotId slot = 0;
};

class LayoutStore {
 public:
  static LayoutStore new_() { return with_capacity(32); }
  static LayoutStore with_capacity(std::size_t n);

  // A commit pass: begin, then the flattening's calls in post-order, a sweep when needed, the
  // layout runs, and finish at the end of the apply step.
  void begin_pass();
  void push_child(SlotId slot) { pending_.push_back(slot); }
  std::size_t pending_mark() const { return pending_.size(); }
  // Takes back the pending entries from `mark` on, pushed ahead of a claim that did not hold.
  void drop_pending(std::size_t mark) {
    if (mark < pending_.size()) pending_.resize(mark);
  }
  // Stores one element, its children being the pending entries from `mark` to the top.
  // Answers its slot and whether it or anything below it changed.
  std::pair<SlotId, bool> upsert(std::uint64_t key, std::uint32_t node, const style::CompactStyle& style,
                                 bool measured_leaf,
                                 std::uint64_t fingerprint, bool force, std::size_t mark, bool dirty_below);
  // Claims a retained slot unchanged for a node of this pass (a reused subtree). Inline: a kept
  // list claims each of its rows, and most rows have no children to carry over.
  void keep(SlotId id, std::uint32_t node) {
    RetainedSlot& s = slot(id);
    if (id >= owners_.size()) out_of_range("owner");
    std::uint32_t& own = owners_[id];
    if (own == kUnclaimed) ++claimed_;
    own = node;
    const auto position = static_cast<std::uint32_t>(current_children_.size());
    if (s.child_count() != 0) keep_children(s);
    s.child_start = position;
  }
  // Claims the retained slots `old[from]`, `old[from + 1]`, … unchanged for the `count` nodes
  // `first`, `first` + 1, … (a reused subtree), when no node of this pass claimed any of them yet
  // and `holds(i, slot)` says the i-th still serves its node; answers whether it claimed them, and
  // claims none when one does not hold. Inline, one tight walk to check and claim and one to carry
  // the child lists: a kept list claims every node of its rows, each a slot that lies apart in the
  // store.
  template <class Holds>
  bool keep_all(std::span<const SlotId> old, std::size_t from, std::size_t count, std::uint32_t first,
                const Holds& holds) {
    if (from + count > old.size()) return false;
    const std::size_t slot_total = slots_.size();
    RetainedSlot* const slots = slots_.data();
    std::uint32_t* const owners = owners_.data();
    const SlotId* const ids = old.data() + from;
    // A run claimed whole by the last pass left its child lists side by side in node order. They
    // then move as one block, each keeping its offset from the first, which is what claiming them
    // one by one would give.
    const std::uint64_t block_start = count != 0 && ids[0] < slot_total ? slots[ids[0]].child_start : 0;
    std::uint64_t block_end = block_start;
    std::uint64_t apart = 0;  // non-zero once a list lies elsewhere
    // A copy of its own, so that what it reads through stays in registers across the walk.
    const Holds hold = holds;
    // Each slot is claimed as soon as it is found to hold, while its owner entry is at hand, and
    // handed back with the others when a later one does not hold.
    const auto check = [&](std::size_t i) {
      const SlotId id = ids[i];
      if (id >= slot_total || owners[id] != kUnclaimed) return false;
      const RetainedSlot& s = slots[id];
      if (!hold(i, s)) return false;
      owners[id] = first + static_cast<std::uint32_t>(i);
      apart |= s.child_start ^ block_end;
      block_end += s.child_count();
      return true;
    };
    const auto hand_back = [&](std::size_t checked) {
      for (std::size_t j = 0; j < checked; ++j) owners[ids[j]] = kUnclaimed;
      return false;
    };
    // The slots a few nodes on are fetched while this one is checked. A fetch is only a hint and
    // never faults, so its address is reckoned as a plain number, without a bound.
    const std::uintptr_t fetch_base = slot_total != 0 ? reinterpret_cast<std::uintptr_t>(&slots->key) : 0;
    std::size_t i = 0;
    for (; i + kFetchAhead < count; ++i) {
      const std::uintptr_t ahead = fetch_base + std::uintptr_t{ids[i + kFetchAhead]} * sizeof(RetainedSlot);
      __builtin_prefetch(reinterpret_cast<const void*>(ahead));
      if (!check(i)) return hand_back(i);
    }
    for (; i < count; ++i) {
      if (!check(i)) return hand_back(i);
    }
    const bool side_by_side = apart == 0;
    const std::size_t position = current_children_.size();
    if (side_by_side && block_end <= previous_children_.size()) {
      const SlotId* const before = previous_children_.data();
      // In pieces of two kilobytes: the C library moves a longer block as a string, which is no
      // faster at these lengths and counts one step a byte in an instruction profile.
      constexpr std::size_t kPiece = 512;
      for (std::uint64_t at = block_start; at < block_end; at += kPiece) {
        const std::uint64_t end = std::min<std::uint64_t>(at + kPiece, block_end);
        current_children_.insert(current_children_.end(), before + at, before + end);
      }
      // Unsigned arithmetic wraps, so the shift holds whichever way the block moves.
      if (const auto shift = static_cast<std::uint32_t>(position - block_start); shift != 0) {
        for (std::size_t i = 0; i < count; ++i) slots[ids[i]].child_start += shift;
      }
      claimed_ += count;
      return true;
    }
    // The children of a subtree's nodes are its other nodes: room for them is made once.
    current_children_.resize(position + count);
    SlotId* out = current_children_.data();
    std::size_t room = current_children_.size();
    std::size_t at = position;
    const SlotId* const before = previous_children_.data();
    const std::size_t before_count = previous_children_.size();
    for (std::size_t i = 0; i < count; ++i) {
      const SlotId id = ids[i];
      RetainedSlot& s = slots[id];
      const std::uint32_t kids = s.child_count();
      const std::size_t start = s.child_start;
      if (start + kids > before_count) out_of_range("child");
      if (at + kids > room) {
        current_children_.resize(at + kids + (count - i));
        out = current_children_.data();
        room = current_children_.size();
      }
      // Most lists are a few children long: copied one by one, without a call.
      for (std::uint32_t j = 0; j < kids; ++j) out[at + j] = before[start + j];
      s.child_start = static_cast<std::uint32_t>(at);
      at += kids;
    }
    current_children_.resize(at);
    claimed_ += count;
    return true;
  }
  // Whether `slot` is the one registered under `key` and no node of this pass claimed it yet, so
  // that `keep` may claim it for that key's node.
  bool keepable(SlotId slot, std::uint64_t key) const {
    return slot < slots_.size() && owners_[slot] == kUnclaimed && slots_[slot].key == key;
  }
  // Moves the slots of `moved` to their new keys; the nodes are `from`, `from` + 1, ….
  void rekey(std::span<const MovedNode> moved, std::uint32_t from);
  // Frees every slot no node claimed in this pass.
  void sweep();
  // Whether the pass left slots unclaimed (the runtime sweeps only then).
  bool needs_sweep() const { return claimed_ != live_at_start_; }
  // Replaces a slot's style outside the flattening: marks it touched and clears its cache.
  void set_style(SlotId slot, style::CompactStyle style);
  // Clears the caches of a slot's ancestors, following `parent_of`, up to the first empty one.
  void clear_ancestors(SlotId slot, const std::function<std::optional<SlotId>(SlotId)>& parent_of);
  // Ends the commit; compacts the slot vector when it is far larger than needed, reporting each
  // moved node's new slot through `relocate`. Answers the root's slot after compaction.
  SlotId finish_pass(const std::function<void(std::uint32_t node, SlotId slot)>& relocate, SlotId root);
  void mark_all_dirty();
  // The runs of this pass whose layout fields were carried over, in node order; emptied when a
  // pass begins.
  void note_kept_run(std::uint32_t first, std::uint32_t end, std::uint32_t parent) {
    kept_runs_.push_back(KeptRun{first, end, parent, false, {}});
  }
  std::span<KeptRun> kept_runs() { return kept_runs_; }
  std::span<const KeptRun> kept_runs() const { return kept_runs_; }
  // Each slot's last placement, by slot: beside the slots rather than in them, as the placement
  // writes one for every node and the slots lie far apart.
  std::span<Placement> placements() {
    if (placements_.size() < slots_.size()) placements_.resize(slots_.size());
    return placements_;
  }

  // Inline: a layout run reads a slot several times for each node it visits.
  RetainedSlot& slot(SlotId id) {
    if (id >= slots_.size()) out_of_range("slot");
    return slots_[id];
  }
  const RetainedSlot& slot(SlotId id) const {
    if (id >= slots_.size()) out_of_range("slot");
    return slots_[id];
  }
  std::uint32_t owner(SlotId id) const {
    if (id >= owners_.size()) out_of_range("owner");
    return owners_[id];
  }
  SlotId child(SlotId parent, std::size_t index) const {
    const RetainedSlot& s = slot(parent);
    if (index >= s.child_count()) out_of_range("child");
    const std::size_t at = s.child_start + index;
    if (at >= current_children_.size()) out_of_range("child");
    return current_children_[at];
  }
  // A slot's current children, side by side.
  std::span<const SlotId> children(SlotId parent) const {
    const RetainedSlot& s = slot(parent);
    if (s.child_start + std::size_t{s.child_count()} > current_children_.size()) out_of_range("child");
    return {current_children_.data() + s.child_start, s.child_count()};
  }
  std::size_t slot_count() const { return slots_.size(); }
  // Counts the times a slot was handed back or handed over to another key (or renumbered): while
  // it stays the same, every key that held a slot still holds one.
  std::uint64_t slot_generation() const { return slot_generation_; }
  std::size_t slot_capacity() const { return slots_.capacity(); }
  std::size_t key_count() const { return keys_.size(); }
  std::size_t touched_count() const { return touched_.size(); }
  std::optional<SlotId> slot_of(std::uint64_t key) const;
  const std::vector<SlotId>& free_slots() const { return free_; }

  // Full styles unpacked from the slots' inline ones by layout runs over this store. The buffer
  // stays with the store, so that a run allocates nothing to unpack them, and an entry holds from
  // run to run until its slot's style is replaced (the store forgets it then): an unchanged slot
  // is unpacked once, not on every run. An entry with run number 0 holds nothing.
  struct Unpacked {
    std::vector<style::Style> styles;
    std::vector<std::uint64_t> runs;
    std::uint64_t run = 0;
    void forget(SlotId id) {
      if (id < runs.size()) runs[id] = 0;
    }
  };
  Unpacked& unpacked() { return unpacked_; }

 private:
  static constexpr std::size_t kFetchAhead = 8;
  [[noreturn]] static void out_of_range(const char* what);
  void release(SlotId id);
  // Carries a kept slot's children over to this pass's list.
  void keep_children(const RetainedSlot& s);
  bool same_children(std::span<const SlotId> now, const std::vector<SlotId>& buffer, const RetainedSlot& s) const;

  std::vector<RetainedSlot> slots_;
  std::vector<std::uint32_t> owners_;
  std::vector<SlotId> free_;
  std::vector<SlotId> previous_children_;
  std::vector<SlotId> current_children_;
  std::vector<SlotId> pending_;
  std::vector<SlotId> touched_;
  std::vector<KeptRun> kept_runs_;
  std::vector<Placement> placements_;
  std::unordered_map<std::uint64_t, SlotId, FxU64> keys_;
  std::uint64_t live_at_start_ = 0;
  std::uint64_t claimed_ = 0;
  Unpacked unpacked_;
  std::uint64_t slot_generation_ = 0;
};

}  // namespace kivra_layout::store
