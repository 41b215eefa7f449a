#include "kivra/memo/cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::memo {
namespace {

Entry entry(std::uint64_t row, std::uint64_t stamp, std::vector<std::string> nested = {}) {
  Entry e;
  e.built = std::make_shared<Built>();
  e.row_tag = row;
  e.stamp = stamp;
  e.nested = std::move(nested);
  return e;
}

MemoCache through_a_build(MemoCache cache) { return enter(std::move(cache), Environment{}).finish(); }

TEST(MemoCache, ABuildThatStampsNothingKeepsNothing) {
  MemoCache cache;
  cache.entries_map.emplace("a", entry(0, 0));
  cache.entries_map.emplace("b", entry(5, 0));
  const std::uint64_t g = cache.generation() + 1;
  cache = through_a_build(std::move(cache));
  EXPECT_EQ(cache.generation(), g);
  cache.keep_since(g);
  EXPECT_EQ(cache.entries(), 0U);
}

TEST(MemoCache, PartialRebuildKeepsRowZeroAndWhatNestsInIt) {
  MemoCache cache;
  // "top" (row 0) holds "inner" of row 7; rows 7 and 8 are not kept.
  cache.entries_map.emplace("top", entry(0, 0, {"inner"}));
  cache.entries_map.emplace("inner", entry(7, 0));
  cache.entries_map.emplace("row7", entry(7, 0));
  cache.entries_map.emplace("row8", entry(8, 0, {"shared"}));
  const std::uint64_t g = cache.generation() + 1;
  cache = enter_partial(std::move(cache), {}, Environment{}).finish();
  cache.keep_since(g);
  EXPECT_EQ(cache.entries(), 2U);
  ASSERT_TRUE(cache.entries_map.contains("inner"));
  EXPECT_EQ(cache.entries_map.at("inner").row_tag, 0U) << "a nested entry takes its keeper's row";

  // "shared" hangs under two kept rows; the last pushed keeper reaches it first and tags it.
  MemoCache rows;
  rows.entries_map.emplace("r1", entry(1, 0, {"shared"}));
  rows.entries_map.emplace("shared", entry(9, 0));
  std::vector<std::pair<std::string, std::uint64_t>> work{{"r1", 1}, {"r2", 2}, {"shared", 3}};
  keep_nested_rows(rows, work, 4);
  EXPECT_EQ(rows.entries_map.at("shared").row_tag, 3U);
  EXPECT_EQ(rows.entries_map.at("shared").stamp, 4U);
  EXPECT_EQ(rows.entries_map.at("r1").row_tag, 1U) << "visited once: r1 does not retag it";
}

TEST(MemoCache, RowTagsAndReads) {
  EXPECT_NE(virtual_row_tag("", ""), 0U);
  EXPECT_EQ(virtual_row_tag("list", "row 3"), virtual_row_tag("list", "row 3"));
  EXPECT_NE(virtual_row_tag("list", "row 3"), virtual_row_tag("list", "row 4"));
  const Read bare{1, "k", std::nullopt, std::nullopt, nullptr, nullptr};
  const Read boxed{1, "k", Rect{0, 0, 10, 10}, std::nullopt, nullptr, nullptr};
  const Read nan{1, "k", Rect{NAN, 0, 0, 0}, std::nullopt, nullptr, nullptr};
  EXPECT_EQ(bare, bare);
  EXPECT_EQ(boxed, boxed);
  EXPECT_NE(bare, boxed);
  EXPECT_NE(nan, nan);
  const auto f = std::make_shared<int>(1);
  const Read mapped{2, "k", std::nullopt, std::nullopt, f, nullptr};
  Read other_function = mapped;
  other_function.function = std::make_shared<int>(1);
  EXPECT_EQ(mapped, mapped);
  EXPECT_NE(mapped, other_function) << "mapping functions compare by identity";
}

TEST(MemoCache, ReadsAreNotedOnceAndOnlyInsideAList) {
  read_layout("outside", std::nullopt);  // no scope: nothing happens
  Guard guard = enter(MemoCache{}, Environment{});
  read_layout("no list", std::nullopt);
  Scope* scope = current_scope();
  ASSERT_NE(scope, nullptr);
  scope->reads.emplace_back();
  read_layout("box", Rect{1, 2, 3, 4});
  read_layout("box", Rect{1, 2, 3, 4});
  read_layout("box", std::nullopt);
  EXPECT_EQ(scope->reads.back().size(), 2U);
  (void)guard.finish();
  EXPECT_EQ(current_scope(), nullptr);
}

TEST(MemoCache, OnPruneFollowsTheArena) {
  using runtime::memo_reuse::FlattenedMemo;
  MemoCache cache;
  cache.matchable = 10;
  cache.flattened[1] = FlattenedMemo{0, 2, {}, {}, {}, {}};  // its last node goes
  cache.flattened[2] = FlattenedMemo{2, 3, {}, {}, {}, {}};  // its nodes move apart
  cache.flattened[3] = FlattenedMemo{6, 3, {}, {}, {}, {}};  // shifts down by 3
  constexpr std::uint32_t X = MemoCache::REMOVED;
  const std::vector<std::uint32_t> remap{0, X, 1, X, 2, X, 3, 4, 5, X};
  cache.on_prune(remap);
  EXPECT_EQ(cache.matchable, 6U);
  EXPECT_FALSE(cache.flattened.contains(1));
  EXPECT_FALSE(cache.flattened.contains(2));
  ASSERT_TRUE(cache.flattened.contains(3));
  EXPECT_EQ(cache.flattened.at(3).start, 3U);
  cache.clear();
  EXPECT_TRUE(cache.flattened.empty());
  EXPECT_EQ(cache.matchable, 0U);
}

// Keys in a run (as memo ids are handed out), keys a power of two apart (which share their low
// bits) and keys that differ only in their top bits: each is found through growth and erasing,
// and a key never stored is not found, also in a table emptied by erasing.
TEST(MemoCache, TheFlattenedTableFindsEveryKeyThroughGrowthAndErasing) {
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 1; i <= 300; ++i) keys.push_back(i);
  for (std::uint64_t i = 1; i <= 100; ++i) keys.push_back(i << 20);
  for (std::uint64_t i = 1; i <= 100; ++i) keys.push_back(i << 56);
  FlattenedTable table;
  EXPECT_FALSE(table.contains(1));
  for (const std::uint64_t key : keys) table[key].start = static_cast<std::size_t>(key % 1000);
  ASSERT_EQ(table.size(), keys.size());
  EXPECT_FALSE(table.try_emplace(keys[7]).second) << "a second insert finds the first";
  for (const std::uint64_t key : keys) ASSERT_EQ(table.at(key).start, key % 1000) << key;
  const auto odd = [](std::uint64_t key) { return ((key ^ (key >> 20) ^ (key >> 56)) & 1U) != 0; };
  const std::size_t gone = table.erase_if([&](FlattenedTable::value_type& item) {
    item.second.count = 1;
    return odd(item.first);
  });
  EXPECT_EQ(gone + table.size(), keys.size());
  for (const std::uint64_t key : keys) {
    ASSERT_EQ(table.contains(key), !odd(key)) << key;
    if (!odd(key)) EXPECT_EQ(table.at(key).count, 1U) << "kept memos keep what the predicate wrote";
  }
  EXPECT_FALSE(table.contains(0));
  EXPECT_FALSE(table.contains(301));
  table.erase_if([](const FlattenedTable::value_type&) { return true; });
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.contains(2));
  table[5].start = 9;
  EXPECT_EQ(table.at(5).start, 9U);
}

// Memo keys are hashed a word at a time and, up to eight bytes, compared as two overlapping
// words: keys of every length from empty to past two words, each with one byte changed at each
// place (where a short read could miss it), and keys that differ only in their length are each
// found as themselves; a key never stored is not found.
TEST(MemoCache, TheEntryTableTellsKeysApartByEveryByte) {
  std::vector<std::string> keys;
  for (std::size_t length = 0; length <= 19; ++length) {
    const std::string base(length, 'k');
    keys.push_back(base);
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = base;
      changed[at] = 'q';
      keys.push_back(changed);
    }
  }
  keys.push_back(std::string("a\0b", 3));
  keys.push_back(std::string("a\0c", 3));
  EntryTable table;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Entry e;
    e.row_tag = i + 1;
    ASSERT_TRUE(table.emplace(keys[i], std::move(e)).second) << "key " << i;
  }
  ASSERT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(table.at(keys[i]).row_tag, i + 1) << "key " << i;
  EXPECT_FALSE(table.contains("kkqkq")) << "two bytes changed";
  EXPECT_FALSE(table.contains(std::string(20, 'k')));
  EXPECT_FALSE(table.contains(std::string("a\0d", 3)));
  // The entry a lookup predicts is compared in place: whichever entry it predicts, a key one
  // byte or one length away from it is never taken for it, and a missing key finds nothing.
  const std::vector<std::string> missing{"kkqkq", std::string(20, 'k'), std::string("a\0d", 3), "z"};
  for (std::size_t predicted = 1; predicted < keys.size(); ++predicted) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(table.find(keys[predicted - 1])->second.row_tag, predicted);
      const auto found = table.find(keys[i]);
      ASSERT_NE(found, table.end()) << "key " << i << " with key " << predicted << " predicted";
      ASSERT_EQ(found->second.row_tag, i + 1) << "key " << i << " with key " << predicted << " predicted";
    }
    for (const std::string& key : missing) {
      ASSERT_EQ(table.find(keys[predicted - 1])->second.row_tag, predicted);
      ASSERT_EQ(table.find(key), table.end()) << key << " with key " << predicted << " predicted";
    }
  }
  EXPECT_NE(hash_text("row12"), hash_text("row21"));
  EXPECT_EQ(hash_text("row12", 3), hash_text(std::string("row12"), 3));
  EXPECT_NE(hash_text("row12", 3), hash_text("row12", 4)) << "the seed is part of the hash";
}

// A lookup first tries the entry after the one it last found, as a build meets its memos in the
// order they were recorded; in any other order, and after the table changed, each key still finds
// its own entry and a missing key none.
TEST(MemoCache, TheEntryTableFindsEveryKeyInAnyOrderOfLookups) {
  EntryTable table;
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back(i % 3 == 0 ? "a-memo-key-longer-than-a-word-" + std::to_string(i) : "row" + std::to_string(i));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Entry e;
    e.row_tag = i + 1;
    table.emplace(keys[i], std::move(e));
  }
  const auto finds_each = [&](const std::vector<std::size_t>& order, const char* what) {
    for (const std::size_t i : order) {
      const auto found = table.find(keys[i]);
      ASSERT_NE(found, table.end()) << what << ", key " << keys[i];
      EXPECT_EQ(found->first, keys[i]) << what;
      EXPECT_EQ(found->second.row_tag, i + 1) << what;
    }
  };
  std::vector<std::size_t> in_order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) in_order[i] = i;
  const std::vector<std::size_t> reversed(in_order.rbegin(), in_order.rend());
  finds_each(in_order, "in order");
  finds_each(in_order, "in order, again from the first");
  finds_each(reversed, "reversed");
  finds_each({3, 3, 4, 4, 0, 23, 0, 12, 14, 13}, "repeated and skipping");
  // After the last key the hint lies past the end; after a miss it stays where it was.
  EXPECT_EQ(table.find("row25"), table.end());
  EXPECT_EQ(table.find("row2x"), table.end());
  finds_each({23, 0, 1}, "after misses");
  // Erasing moves the entries after the erased ones up: the hint then points at another key.
  finds_each({4, 5}, "before erasing");
  EXPECT_EQ(table.erase_if([](const EntryTable::value_type& item) { return item.second.row_tag % 2 == 0; }), 12U);
  EXPECT_EQ(table.find(keys[5]), table.end()) << "erased";
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < keys.size(); i += 2) kept.push_back(i);
  finds_each(kept, "after erasing");
  table.emplace("late", Entry{});
  finds_each({0, 2}, "after adding");
  EXPECT_EQ(table.find("late")->first, "late");
  table.clear();
  EXPECT_EQ(table.find(keys[0]), table.end()) << "cleared";
}

// The innermost open scope is the one memos use: a nested scope covers the outer one until it
// is finished, and a scope dropped unfinished (a build that unwound) leaves none behind.
TEST(MemoCache, TheInnermostScopeFollowsEnteringAndLeaving) {
  EXPECT_EQ(current_scope(), nullptr);
  MemoCache outer_cache;
  outer_cache.entries_map.emplace("outer", Entry{});
  {
    Guard outer = enter(std::move(outer_cache), Environment{});
    Scope* const outer_scope = current_scope();
    ASSERT_NE(outer_scope, nullptr);
    EXPECT_TRUE(outer_scope->cache.entries_map.contains("outer"));
    {
      Guard inner = enter(MemoCache{}, Environment{});
      EXPECT_NE(current_scope(), outer_scope);
      EXPECT_FALSE(current_scope()->cache.entries_map.contains("outer"));
      (void)inner.finish();
    }
    EXPECT_EQ(current_scope(), outer_scope);
    {
      Guard unwound = enter(MemoCache{}, Environment{});
    }
    EXPECT_EQ(current_scope(), outer_scope);
  }
  EXPECT_EQ(current_scope(), nullptr);
}

// A commit moves the memos inside reused spans with them (reading their ids again where the
// span's paths changed), drops the others, and writes the pending records over them, appending
// new memos. The spans here are recorded out of position order; the pending records come partly
// out of the table's order. A second, unchanged commit, with the records in the table's order,
// leaves the table as it was.
TEST(MemoCache, CommittingFlattenedMemosFollowsTheSpansAndKeepsTheTableOrder) {
  using runtime::memo_reuse::PendingFlat;
  using runtime::memo_reuse::ReusedSpan;
  using Id = kivra_motion::props::NodeId;
  const auto id_at = [](std::size_t p) { return Id{1000 + p}; };
  struct Expected {
    std::uint64_t key;
    std::size_t start, count;
    std::uint64_t first, last;
  };
  const auto table_of = [](const MemoCache& cache) {
    std::vector<Expected> out;
    for (const auto& [key, memo] : cache.flattened) {
      out.push_back({key, memo.start, memo.count, memo.first.value, memo.last.value});
    }
    return out;
  };
  const auto same = [](const std::vector<Expected>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].key, want[i].key) << i;
      EXPECT_EQ(got[i].start, want[i].start) << "key " << want[i].key;
      EXPECT_EQ(got[i].count, want[i].count) << "key " << want[i].key;
      EXPECT_EQ(got[i].first, want[i].first) << "key " << want[i].key;
      EXPECT_EQ(got[i].last, want[i].last) << "key " << want[i].key;
    }
  };
  MemoCache cache;
  for (const Expected& e : std::vector<Expected>{
           {1, 0, 2, 500, 501}, {2, 2, 2, 502, 503}, {3, 4, 1, 504, 504}, {4, 10, 3, 510, 512}, {5, 5, 0, 0, 0},
           {6, 20, 2, 520, 521}}) {
    auto& memo = cache.flattened[e.key];
    memo.start = e.start;
    memo.count = e.count;
    memo.first = Id{e.first};
    memo.last = Id{e.last};
  }
  std::vector<ReusedSpan> spans{{.new_start = 10, .old_start = 0, .count = 4, .same_path = true},
                                {.new_start = 0, .old_start = 20, .count = 2, .same_path = false},
                                {.new_start = 4, .old_start = 4, .count = 2, .same_path = true}};
  std::vector<PendingFlat> pending;
  for (const auto& [key, start, count] :
       std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>>{{2, 12, 2}, {7, 6, 1}, {1, 10, 1}, {3, 4, 1}}) {
    pending.emplace_back(key, start, count, nullptr, runtime::memo_reuse::InheritedContext{});
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  cache.commit_flattened(id_at, 14, &pending, spans, pairs);
  const std::vector<Expected> committed{{1, 10, 1, 1010, 1010}, {2, 12, 2, 502, 503}, {3, 4, 1, 504, 504},
                                        {5, 5, 0, 0, 0},        {6, 0, 2, 1000, 1001}, {7, 6, 1, 1006, 1006}};
  same(table_of(cache), committed);
  EXPECT_EQ(cache.matchable, 14U);

  spans = {{.new_start = 0, .old_start = 0, .count = 14, .same_path = true}};
  pending.clear();
  for (const Expected& e : committed) {
    if (e.count > 0) pending.emplace_back(e.key, e.start, e.count, nullptr, runtime::memo_reuse::InheritedContext{});
  }
  cache.commit_flattened(id_at, 14, &pending, spans, pairs);
  same(table_of(cache), committed);
}

TEST(MemoCacheDeathTest, FinishWithoutAScope) { EXPECT_DEATH((void)Guard().finish(), "memo scope"); }

TEST(MemoSnapshot, FramesHoldValuesForOneRebuild) {
  EXPECT_EQ(snapshot::value<int>("k", [] { return 1; }), nullptr) << "no frame, no value";
  const snapshot::Guard outer = snapshot::enter();
  EXPECT_EQ(*snapshot::value<int>("k", [] { return 1; }), 1);
  EXPECT_EQ(*snapshot::value<int>("k", [] { return 2; }), 1) << "found under its key and type";
  EXPECT_EQ(*snapshot::value<float>("k", [] { return 2.5F; }), 2.5F);
  {
    const snapshot::Guard inner = snapshot::enter();
    EXPECT_EQ(snapshot::depth(), 2U);
    EXPECT_EQ(*snapshot::value<int>("k", [] { return 3; }), 3) << "a new frame starts empty";
  }
  EXPECT_EQ(*snapshot::value<int>("k", [] { return 4; }), 1);
}

// The builder in a real runtime: an unchanged memoised subtree is built once over two turns,
// and a view that throws leaves an empty cache behind.
TEST(MemoBuilder, AnUnchangedSubtreeIsBuiltOnce) {
  int built = 0;
  bool fail = false;
  testing::Harness<testing::Recording> h(testing::Recording{}, [&](testing::Recording&) {
    if (fail) throw std::runtime_error("view failed");
    return el::group().key("root").child(el::memo("rows", [&] {
      ++built;
      return el::group().key("rows").child(el::text("one").key("one")).child(el::text("two").key("two"));
    }));
  });
  h.advance(0.0);
  runtime::RuntimeCore& r = h.runtime();
  const std::string arena = h.arena_text();
  EXPECT_EQ(built, 1);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(built, 1) << "the second turn reuses the subtree";
  EXPECT_EQ(r.commit().retained_tree.flattened, 1U) << "only the root is flattened: the subtree's nodes are taken over";
  EXPECT_EQ(h.arena_text(), arena);
  EXPECT_EQ(r.commit().memo.entries(), 1U);
  fail = true;
  EXPECT_THROW(r.rebuild(el::tx::Tx{}), std::runtime_error);
  EXPECT_EQ(r.commit().memo.entries(), 0U) << "the cache went with the build that unwound";
  fail = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(built, 2);
  EXPECT_EQ(h.arena_text(), arena);
}

// The elements of a memo borrow its shared children from the record they hold: a handed-back
// element, and a copy of it, keep the children whole after the cache that recorded them is gone.
TEST(MemoBuilder, AHandedBackElementKeepsItsChildrenAfterItsCacheIsGone) {
  const auto rows = [] {
    return el::memo("rows", [] { return el::group().key("rows").child(el::text("one").key("one")).child(el::text("two")); });
  };
  const auto in_scope = [&](MemoCache& cache) {
    Guard scope = enter(std::move(cache), Environment{});
    el::El e = rows();
    cache = scope.finish();
    return e;
  };
  MemoCache cache;
  const el::El first = in_scope(cache);
  ASSERT_TRUE(first.memo_shared && first.memo_built);
  std::optional<el::El> handed = in_scope(cache);
  ASSERT_TRUE(handed->memo_built);
  EXPECT_EQ(handed->memo_built, first.memo_built) << "handed back, not built again";
  EXPECT_EQ(handed->memo_shared, first.memo_shared);
  EXPECT_EQ(handed->memo_shared, handed->memo_built->shared) << "the record owns the children";
  EXPECT_EQ(handed->memo_shared, handed->memo_built->element->memo_shared);
  // The cache and its entry go; the record lives on in the elements that hold it.
  cache = MemoCache{};
  const el::El copy = *handed;
  handed.reset();
  ASSERT_TRUE(copy.memo_shared);
  ASSERT_EQ(copy.memo_shared->children.size(), 2U);
  EXPECT_EQ(copy.memo_shared->children[0].key_text, "one");
  EXPECT_EQ(copy.memo_built->element->key_text, "rows");
  el::El plain = el::El(copy).expand_memo();
  EXPECT_FALSE(plain.memo_shared);
  ASSERT_EQ(plain.kids.size(), 2U) << "expanding copies the borrowed children";
  EXPECT_EQ(plain.kids[1].text_part->text, "two");
  EXPECT_EQ(copy.memo_shared->children.size(), 2U) << "and leaves the memo's own";
}

// A subtree that read a box is reused while the box stays where the subtree saw it, and built
// again once it moves; one that read a box through a mapping is built again every turn.
struct MemoWidthOf {
  float operator()(const runtime::layout_read::Box& b) const { return b.x1 - b.x0; }
};

TEST(MemoBuilder, ASubtreeThatReadsALayoutBoxIsReusedUntilTheBoxMoves) {
  for (const bool mapped : {false, true}) {
    int built = 0;
    float anchor_width = 40;
    std::optional<runtime::layout_read::Box> seen;
    testing::Harness<testing::Recording> h(testing::Recording{}, [&](testing::Recording&) {
      return el::group()
          .key("root")
          .child(el::group().key("anchor").size(anchor_width, 20))
          .child(el::group().key("outer").child(el::memo("badge", [&] {
            ++built;
            runtime::cx::Cx* cx = runtime::cx::current();
            if (mapped) {
              (void)cx->read_layout_with("anchor", MemoWidthOf{});
            } else {
              seen = cx->read_layout("anchor");
            }
            return el::group().key("badge");
          })));
    });
    h.advance(0.0);
    runtime::RuntimeCore& r = h.runtime();
    const int settled = built;
    r.rebuild(el::tx::Tx{});
    if (mapped) {
      EXPECT_EQ(built, settled + 1) << "a mapped read cannot be checked: the subtree is built again";
      continue;
    }
    ASSERT_TRUE(seen.has_value()) << "the layout settled with the box seen";
    EXPECT_EQ(built, settled) << "the box stayed: the subtree is reused";
    // A reuse makes the subtree's read again, so the view still reads the box and the next turn
    // still sees it where it was.
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(built, settled) << "reused over a second turn";
    EXPECT_EQ(r.commit().memo.entries(), 1U);
    // The reused subtree's read still counts for the view: the box moving in the layout after a
    // build that reused the subtree builds it again in the same turn.
    anchor_width = 60;
    r.rebuild(el::tx::Tx{});
    EXPECT_GT(built, settled) << "the box moved: the subtree is built again";
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->x1 - seen->x0, 60.0F);
    const int moved = built;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(built, moved) << "settled again, it is reused again";
  }
}

// Pruning after a build counts the entries that build used: one used twice, or built twice, counts
// once, so that an entry the build skipped still goes.
TEST(MemoBuilder, PruningDropsWhatABuildSkippedHoweverOftenItUsedTheRest) {
  // "r" records a read that no build can check, so it is built again at every use.
  const auto build = [](MemoCache cache, std::initializer_list<const char*> keys) {
    const std::uint64_t g = cache.generation() + 1;
    Guard guard = enter(std::move(cache), Environment{});
    for (const std::string_view key : keys) {
      (void)el::memo(key, [key] {
        if (key == "r") current_scope()->note(std::vector<Read>{Read{}});
        return el::group();
      });
    }
    cache = guard.finish();
    cache.keep_since(g);
    return cache;
  };
  MemoCache cache = build(MemoCache{}, {"a", "b"});
  ASSERT_EQ(cache.entries(), 2U);
  cache = build(std::move(cache), {"a", "a"});
  EXPECT_EQ(cache.entries(), 1U) << "b was skipped";
  EXPECT_TRUE(cache.entries_map.contains("a"));
  cache = build(std::move(cache), {"r", "r"});
  EXPECT_EQ(cache.entries(), 1U) << "a was skipped";
  EXPECT_TRUE(cache.entries_map.contains("r"));
  cache = build(std::move(cache), {"r", "c"});
  EXPECT_EQ(cache.entries(), 2U) << "a build that used every entry keeps them all";
}

}  // namespace
}  // namespace kivra::memo
