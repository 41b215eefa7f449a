#include "kivra_layout/store/layout_store.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kivra_layout/store/flatten_test_support.hpp"

namespace kivra_layout::store {
namespace {

// An element as the commit's flattening sees it.
struct TreeNode {
  std::uint64_t key = 0;
  std::uint64_t fingerprint = 0;  // non-zero: a measured leaf with this content
  float width = 0;
  std::vector<TreeNode> kids;
};

TreeNode node(std::uint64_t key, std::vector<TreeNode> kids = {}) { return TreeNode{key, 0, 0, std::move(kids)}; }
TreeNode leaf(std::uint64_t key, std::uint64_t text) { return TreeNode{key, text, 0, {}}; }

// The flattening, storing each node's width.
auto flattener(LayoutStore& store) {
  return test_support::flattener<TreeNode>(store, [](const TreeNode& n) {
    style::CompactStyle s;
    if (n.width != 0) s.set_width(style::Length::points(n.width));
    return s;
  });
}

struct Pass {
  SlotId root = 0;
  std::size_t touched = 0;
  bool swept = false;
  std::map<std::uint64_t, SlotId> slots;
};

Pass run_pass(LayoutStore& store, const TreeNode& tree) {
  auto f = flattener(store);
  store.begin_pass();
  Pass p;
  p.root = f.visit(tree).first;
  p.touched = store.touched_count();
  if (store.needs_sweep()) {
    store.sweep();
    p.swept = true;
  }
  p.root = store.finish_pass([](std::uint32_t, SlotId) {}, p.root);
  p.slots = f.slots;
  return p;
}

void fill_cache(LayoutStore& store, SlotId slot) {
  engine::LayoutInput in;
  in.known_width = 10;
  in.known_height = 10;
  engine::LayoutOutput out;
  out.width = 10;
  out.height = 10;
  store.slot(slot).cache.store(in, out);
}

void fill_all(LayoutStore& store, const Pass& p) {
  for (const auto& [key, slot] : p.slots) fill_cache(store, slot);
}

TreeNode sample() { return node(1, {node(2, {leaf(3, 30), leaf(4, 40)}), node(5, {leaf(6, 60)})}); }

TEST(LayoutStore, AnUnchangedPassTouchesNothing) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, sample());
  EXPECT_EQ(first.touched, 6U);
  fill_all(store, first);
  const Pass second = run_pass(store, sample());
  EXPECT_EQ(second.touched, 0U);
  EXPECT_FALSE(second.swept);
  EXPECT_EQ(second.slots, first.slots);
  for (const auto& [key, slot] : second.slots) EXPECT_FALSE(store.slot(slot).cache.empty()) << key;
}

TEST(LayoutStore, ChangedLeafTextDirtiesItsAncestorsOnly) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, sample());
  fill_all(store, first);
  TreeNode changed = sample();
  changed.kids[0].kids[0].fingerprint = 31;
  const Pass second = run_pass(store, changed);
  EXPECT_EQ(second.touched, 1U) << "only the leaf's own inputs changed";
  const std::map<std::uint64_t, bool> cleared = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}};
  for (const auto& [key, expect_clear] : cleared) {
    EXPECT_EQ(store.slot(second.slots.at(key)).cache.empty(), expect_clear) << key;
  }
}

TEST(LayoutStore, AMovedElementKeepsItsSlotAndDirtiesBothParents) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, node(1, {node(2, {leaf(3, 30)}), node(5), node(7)}));
  fill_all(store, first);
  const Pass second = run_pass(store, node(1, {node(2), node(5, {leaf(3, 30)}), node(7)}));
  EXPECT_EQ(second.slots.at(3), first.slots.at(3));
  EXPECT_FALSE(second.swept);
  for (std::uint64_t key : {1, 2, 5}) EXPECT_TRUE(store.slot(second.slots.at(key)).cache.empty()) << key;
  for (std::uint64_t key : {3, 7}) EXPECT_FALSE(store.slot(second.slots.at(key)).cache.empty()) << key;
  EXPECT_EQ(store.child(second.slots.at(5), 0), first.slots.at(3));
  EXPECT_EQ(store.slot(second.slots.at(2)).child_count(), 0U);
}

TEST(LayoutStore, TheSweepFreesARemovedSlotForTheNextElement) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, node(1, {leaf(2, 1), leaf(3, 1)}));
  const Pass second = run_pass(store, node(1, {leaf(2, 1)}));
  EXPECT_TRUE(second.swept);
  EXPECT_FALSE(store.slot_of(3));
  EXPECT_EQ(store.free_slots(), std::vector<SlotId>{first.slots.at(3)});
  EXPECT_TRUE(store.slot(second.slots.at(1)).cache.empty()) << "its parent's list changed";
  const Pass third = run_pass(store, node(1, {leaf(2, 1), leaf(9, 1)}));
  EXPECT_EQ(third.slots.at(9), first.slots.at(3));
  EXPECT_TRUE(store.free_slots().empty());
}

TEST(LayoutStore, CompactsOnlyAFarTooLargeVector) {
  struct Case {
    std::size_t capacity;
    std::size_t keys;
    std::size_t expected;
  };
  for (const Case c : {Case{400, 100, 200}, Case{64, 16, 64}}) {
    LayoutStore store = LayoutStore::with_capacity(c.capacity);
    TreeNode root = node(1000);
    for (std::uint64_t k = 0; k + 1 < c.keys; ++k) root.kids.push_back(leaf(k + 1, k + 1));
    // A first pass with extra elements leaves freed slots behind, so compaction has holes to
    // close.
    TreeNode bigger = root;
    for (std::uint64_t k = 0; k < 20; ++k) bigger.kids.insert(bigger.kids.begin(), leaf(5000 + k, 1));
    run_pass(store, bigger);
    auto f = flattener(store);
    store.begin_pass();
    SlotId root_slot = f.visit(root).first;
    store.sweep();
    std::map<std::uint32_t, SlotId> relocated;
    root_slot = store.finish_pass([&](std::uint32_t n, SlotId s) { relocated[n] = s; }, root_slot);
    EXPECT_EQ(store.slot_capacity(), c.expected) << c.keys;
    EXPECT_EQ(store.key_count(), c.keys);
    if (c.expected != c.capacity) {
      EXPECT_EQ(relocated.size(), c.keys);
      EXPECT_EQ(relocated.at(0), root_slot);
      EXPECT_TRUE(store.free_slots().empty());
      ASSERT_EQ(store.slot(root_slot).child_count(), c.keys - 1);
      for (std::size_t i = 0; i + 1 < c.keys; ++i) {
        const SlotId child = store.child(root_slot, i);
        EXPECT_EQ(store.owner(child), i + 1);
        EXPECT_EQ(store.slot_of(i + 1), child);
        EXPECT_EQ(store.slot(child).leaf_fingerprint, i + 1);
      }
    }
  }
}

TEST(LayoutStore, ASecondUpsertOfOneKeyComparesWithTheFirstOfThisPass) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, node(1, {leaf(2, 1), leaf(3, 1)}));
  const SlotId a = first.slots.at(2);
  const SlotId b = first.slots.at(3);
  auto upsert_with = [&](std::vector<SlotId> kids) {
    const std::size_t mark = store.pending_mark();
    for (SlotId k : kids) store.push_child(k);
    return store.upsert(1, 0, style::CompactStyle{}, false, 0, false, mark, false).second;
  };
  store.begin_pass();
  store.keep(a, 1);
  store.keep(b, 2);
  EXPECT_FALSE(upsert_with({a, b})) << "the same as the previous pass";
  EXPECT_FALSE(upsert_with({a, b})) << "the same as the first upsert of this pass";
  EXPECT_TRUE(upsert_with({b})) << "different from the first upsert of this pass";
  EXPECT_FALSE(upsert_with({b})) << "the same as the list stored just before";
  EXPECT_TRUE(store.slot(first.slots.at(1)).touched()) << "and still touched in this pass";
}

TEST(LayoutStore, KeptSubtreesStayClean) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, sample());
  fill_all(store, first);
  // The flattening reuses node 2's subtree: it keeps 2, 3 and 4 and stores the rest.
  store.begin_pass();
  const std::size_t mark = store.pending_mark();
  store.keep(first.slots.at(3), 2);
  store.keep(first.slots.at(4), 3);
  store.keep(first.slots.at(2), 1);
  store.push_child(first.slots.at(2));
  const std::size_t mark5 = store.pending_mark();
  const auto six = store.upsert(6, 5, style::CompactStyle{}, true, 60, false, mark5, false);
  store.push_child(six.first);
  const auto five = store.upsert(5, 4, style::CompactStyle{}, false, 0, false, mark5, six.second);
  store.push_child(five.first);
  const auto root = store.upsert(1, 0, style::CompactStyle{}, false, 0, false, mark, five.second);
  EXPECT_FALSE(root.second);
  EXPECT_FALSE(store.needs_sweep());
  EXPECT_EQ(store.child(first.slots.at(2), 1), first.slots.at(4)) << "its range copied to the current buffer";
  store.finish_pass([](std::uint32_t, SlotId) {}, root.first);
  for (const auto& [key, slot] : first.slots) EXPECT_FALSE(store.slot(slot).cache.empty()) << key;
}

// A subtree kept at once claims all of its slots or, when one of them no longer holds, none: the
// flattening then stores it node by node as if it had never asked.
TEST(LayoutStore, ASubtreeKeptAtOnceClaimsAllOfItsSlotsOrNone) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, sample());
  fill_all(store, first);
  // Node 2's subtree in pre-order: 2, then its leaves 3 and 4.
  const std::vector<SlotId> old = {first.slots.at(2), first.slots.at(3), first.slots.at(4)};
  const auto holds_all = [](std::size_t, const RetainedSlot&) { return true; };

  store.begin_pass();
  const auto all_but_the_last = [](std::size_t i, const RetainedSlot&) { return i != 2; };
  EXPECT_FALSE(store.keep_all(old, 0, 3, 1, all_but_the_last));
  EXPECT_FALSE(store.keep_all(old, 1, 3, 2, holds_all)) << "a subtree past the end of the old slots";
  for (const SlotId slot : old) EXPECT_EQ(store.owner(slot), kUnclaimed) << "nothing claimed";

  ASSERT_TRUE(store.keep_all(old, 0, 3, 1, holds_all));
  EXPECT_EQ(store.owner(old[0]), 1U);
  EXPECT_EQ(store.owner(old[2]), 3U);
  EXPECT_FALSE(store.keep_all(old, 1, 1, 2, holds_all)) << "a slot this pass claimed already";
  EXPECT_EQ(store.child(old[0], 0), old[1]) << "its child list carried over";
  EXPECT_EQ(store.child(old[0], 1), old[2]);
  // The rest of the tree is stored as it was: nothing above the kept subtree changed.
  store.push_child(old[0]);
  const std::size_t mark = store.pending_mark();
  const auto six = store.upsert(6, 5, style::CompactStyle{}, true, 60, false, mark, false);
  store.push_child(six.first);
  const auto five = store.upsert(5, 4, style::CompactStyle{}, false, 0, false, mark, six.second);
  store.push_child(five.first);
  const auto root = store.upsert(1, 0, style::CompactStyle{}, false, 0, false, 0, five.second);
  EXPECT_FALSE(root.second);
  EXPECT_FALSE(store.needs_sweep());
  store.finish_pass([](std::uint32_t, SlotId) {}, root.first);
  for (const auto& [key, slot] : first.slots) EXPECT_FALSE(store.slot(slot).cache.empty()) << key;
}

// The tree 1 {2 {3, 4}, 5 {6}, 7 {8 {9}}}, whose run 2 {3, 4}, 5 {6} a pass keeps whole while it
// stores 7 {8 {9}} node by node, before the run or after it. Each node's number is its key.
struct RunStore {
  LayoutStore store = LayoutStore::new_();
  std::map<std::uint64_t, SlotId> slots;

  RunStore() {
    slots = run_pass(store, node(1, {node(2, {leaf(3, 30), leaf(4, 40)}), node(5, {leaf(6, 60)}),
                                     node(7, {node(8, {leaf(9, 90)})})}))
                .slots;
    fill_all(store, Pass{0, 0, false, slots});
  }

  // One pass; answers whether the run was kept.
  bool pass(bool other_first) {
    store.begin_pass();
    const auto other = [this] {
      const std::size_t mark = store.pending_mark();
      const auto nine = store.upsert(9, 9, style::CompactStyle{}, true, 90, false, mark, false);
      store.push_child(nine.first);
      const auto eight = store.upsert(8, 8, style::CompactStyle{}, false, 0, false, mark, nine.second);
      store.push_child(eight.first);
      const auto seven = store.upsert(7, 7, style::CompactStyle{}, false, 0, false, mark, eight.second);
      store.push_child(seven.first);
      return seven.second;
    };
    bool dirty = other_first && other();
    const std::vector<SlotId> old = {slots.at(2), slots.at(3), slots.at(4), slots.at(5), slots.at(6)};
    const bool kept = store.keep_all(old, 0, old.size(), 2, [](std::size_t, const RetainedSlot&) { return true; });
    store.push_child(slots.at(2));
    store.push_child(slots.at(5));
    if (!other_first) dirty = other() || dirty;
    const auto root = store.upsert(1, 1, style::CompactStyle{}, false, 0, false, 0, dirty);
    store.finish_pass([](std::uint32_t, SlotId) {}, root.first);
    return kept;
  }
};

// A run claimed whole by the last pass left its child lists side by side: the next pass moves
// them as one block, wherever the run's lists now start. Whichever way the run is claimed, each
// list holds what it held and starts where claiming the run node by node puts it.
TEST(LayoutStore, ARunKeptWholeGivesItsChildListsWhatNodeByNodeGives) {
  struct Case {
    const char* what;
    std::vector<bool> other_first;  // each pass's order, after the first pass stored every node
  };
  const Case cases[] = {
      {"node by node after a pass that stored every list apart", {false}},
      {"as one block in the same place", {false, false}},
      {"as one block further on", {false, true}},
      {"as one block further back", {true, false}},
      {"on and back again", {false, true, false}},
  };
  for (const Case& c : cases) {
    RunStore r;
    for (std::size_t turn = 0; turn < c.other_first.size(); ++turn) {
      ASSERT_TRUE(r.pass(c.other_first[turn])) << c.what;
      const auto slot = [&r](std::uint64_t key) { return r.slots.at(key); };
      // Claimed node by node, the run's lists follow 7's two when 7 was stored first.
      const std::uint32_t start = c.other_first[turn] ? 2 : 0;
      const std::map<std::uint64_t, std::uint32_t> starts = {{2, start}, {3, start + 2}, {4, start + 2},
                                                            {5, start + 2}, {6, start + 3}};
      for (const auto& [key, at] : starts) {
        EXPECT_EQ(r.store.slot(slot(key)).child_start, at) << c.what << ", turn " << turn << ": " << key;
        EXPECT_EQ(r.store.owner(slot(key)), key) << c.what << ", turn " << turn;
      }
      const std::vector<SlotId> two(r.store.children(slot(2)).begin(), r.store.children(slot(2)).end());
      const std::vector<SlotId> five(r.store.children(slot(5)).begin(), r.store.children(slot(5)).end());
      EXPECT_EQ(two, (std::vector<SlotId>{slot(3), slot(4)})) << c.what << ", turn " << turn;
      EXPECT_EQ(five, (std::vector<SlotId>{slot(6)})) << c.what << ", turn " << turn;
      EXPECT_EQ(r.store.children(slot(8)).size(), 1U) << c.what << ", turn " << turn;
      EXPECT_EQ(r.store.child(slot(8), 0), slot(9)) << c.what << ", turn " << turn;
      for (const std::uint64_t key : {2, 3, 4, 5, 6, 8, 9}) {
        EXPECT_FALSE(r.store.slot(slot(key)).cache.empty()) << c.what << ", turn " << turn << ": " << key;
      }
    }
  }
}

TEST(LayoutStore, ForcedLeavesAndLeafFlagsCountAsChanges) {
  LayoutStore store = LayoutStore::new_();
  run_pass(store, node(1, {leaf(2, 5)}));
  auto one_leaf = [&](bool measured, bool force) {
    store.begin_pass();
    const auto r = store.upsert(2, 1, style::CompactStyle{}, measured, 5, force, store.pending_mark(), false);
    store.finish_pass([](std::uint32_t, SlotId) {}, r.first);
    return r.second;
  };
  EXPECT_FALSE(one_leaf(true, false));
  EXPECT_TRUE(one_leaf(true, true));
  EXPECT_TRUE(one_leaf(false, false));
  EXPECT_EQ(store.slot(*store.slot_of(2)).leaf_fingerprint, 0U);
}

TEST(LayoutStore, SetStyleAndAncestorsClearing) {
  LayoutStore store = LayoutStore::new_();
  const Pass p = run_pass(store, sample());
  fill_all(store, p);
  store.slot(p.slots.at(1)).cache.clear();  // an ancestor already empty ends the walk
  fill_cache(store, p.slots.at(1));
  store.slot(p.slots.at(2)).cache.clear();
  style::CompactStyle wide;
  wide.set_width(style::Length::points(50));
  store.set_style(p.slots.at(3), wide);
  EXPECT_EQ(store.touched_count(), 1U);
  EXPECT_TRUE(store.slot(p.slots.at(3)).touched());
  std::map<SlotId, SlotId> parents = {{p.slots.at(3), p.slots.at(2)}, {p.slots.at(2), p.slots.at(1)}};
  store.clear_ancestors(p.slots.at(3), [&](SlotId s) -> std::optional<SlotId> {
    const auto it = parents.find(s);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_TRUE(store.slot(p.slots.at(3)).cache.empty());
  EXPECT_FALSE(store.slot(p.slots.at(1)).cache.empty()) << "the walk stopped at the empty parent";
  EXPECT_EQ(store.slot(p.slots.at(3)).style.width, style::Length::points(50));
  store.mark_all_dirty();
  for (const auto& [key, slot] : p.slots) EXPECT_TRUE(store.slot(slot).cache.empty()) << key;
}

TEST(LayoutStore, RekeyMovesASlotToItsNewKey) {
  LayoutStore store = LayoutStore::new_();
  const Pass first = run_pass(store, node(1, {leaf(2, 1), leaf(3, 1)}));
  store.begin_pass();
  const MovedNode moved[] = {MovedNode{2, 3, first.slots.at(2)}};
  store.rekey(moved, 1);
  EXPECT_FALSE(store.slot_of(2));
  EXPECT_EQ(store.slot_of(3), first.slots.at(2));
  EXPECT_EQ(store.owner(first.slots.at(2)), 1U);
  EXPECT_EQ(store.free_slots(), std::vector<SlotId>{first.slots.at(3)}) << "the slot that held the new key";
  const std::size_t mark = store.pending_mark();
  store.push_child(first.slots.at(2));
  const auto root = store.upsert(1, 0, style::CompactStyle{}, false, 0, false, mark, false);
  EXPECT_FALSE(store.needs_sweep()) << "live at start went down with the freed slot";
  store.finish_pass([](std::uint32_t, SlotId) {}, root.first);
}

TEST(LayoutStoreDeath, IndicesOutOfRangeStop) {
  LayoutStore store = LayoutStore::new_();
  const Pass p = run_pass(store, node(1, {leaf(2, 1)}));
  EXPECT_EXIT((void)store.slot(99), ::testing::ExitedWithCode(101), "slot index out of range");
  EXPECT_EXIT((void)store.owner(99), ::testing::ExitedWithCode(101), "owner index out of range");
  EXPECT_EXIT((void)store.child(p.root, 1), ::testing::ExitedWithCode(101), "child index out of range");
}

}  // namespace
}  // namespace kivra_layout::store
