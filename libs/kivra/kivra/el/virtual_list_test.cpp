#include "kivra/el/virtual_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivra::el::virtual_list {
namespace {

std::vector<std::string> row_keys(int n, const char* prefix = "r") {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i));
  return keys;
}

// 100 rows of 20 points with a gap of 4, in a 200-point viewport.
VirtualList hundred_rows() {
  VirtualList list;
  list.gap = 4;
  list.viewport_height = 200;
  list.set_estimate(20);
  list.set_keys(row_keys(100), 1, false, 0);
  return list;
}

TEST(VirtualList, SetKeysKeepsWhatItKnowsOfSurvivingKeys) {
  VirtualList list;
  list.set_estimate(30);
  list.set_keys({"a", "b", "c"}, 1, false, 0);
  list.set_height("b", 55);
  list.keys_changed = list.dirty = false;
  list.set_keys({"c", "b", "new"}, 7, false, 0);
  EXPECT_EQ(list.height("b"), 55);
  EXPECT_EQ(list.height("new"), 30);
  EXPECT_EQ(list.index_of("new"), 2U);
  EXPECT_FALSE(list.has("a"));
  EXPECT_TRUE(list.keys_changed && list.dirty);
  // Stamps: "b" and "c" were first mounted at commit 1, "new" at 7.
  list.tracks_appearances = false;
  EXPECT_TRUE(list.mounts_quietly(1, 5));
  EXPECT_FALSE(list.mounts_quietly(2, 5));
  EXPECT_FALSE(list.mounts_quietly(2, 7)) << "first mounted at this very commit";
  EXPECT_TRUE(list.mounts_quietly(2, 8));
  list.tracks_appearances = true;
  list.set_mounted({"b"});
  EXPECT_TRUE(list.mounts_quietly(1, 5));
  EXPECT_FALSE(list.mounts_quietly(0, 5));
  EXPECT_TRUE(list.appeared.contains("c"));

  list.set_estimate(10);
  EXPECT_EQ(list.height("new"), 10);
  EXPECT_EQ(list.height("b"), 55) << "a measured height survives a new estimate";
}

TEST(VirtualListDeath, RepeatedKeysAndRowsOutsideTheListStop) {
  VirtualList list;
  EXPECT_DEATH(list.set_keys({"a", "b", "a"}, 1, false, 0), "virtual row keys must be unique");
  list.set_keys({"a"}, 1, false, 0);
  EXPECT_DEATH(list.mounts_quietly(1, 2), "virtual row index out of range");
}

TEST(VirtualList, Geometry) {
  VirtualList empty;
  EXPECT_FALSE(empty.row_at(0));
  EXPECT_FALSE(empty.needs_window(false, 0));
  EXPECT_EQ(empty.visible_range(false, 0), (std::pair<std::size_t, std::size_t>{0, 0}));

  VirtualList list = hundred_rows();
  list.pad_top = 10;
  EXPECT_EQ(list.prefix(3), 72);
  EXPECT_EQ(list.row_end(100), 100 * 24 - 4);
  EXPECT_EQ(list.max_offset(), 10 + 2396 - 200);
  struct Row {
    const char* name;
    float offset;
    std::optional<RowHit> hit;
  };
  const Row rows[] = {
      {"inside the top padding", 0, RowHit{0, "r0", 10}},
      {"on the first row", 15, RowHit{0, "r0", 10}},
      {"in the gap before row 1 belongs to row 1", 31, RowHit{1, "r1", 34}},
      {"row 50", 10 + 50 * 24 + 5, RowHit{50, "r50", 10 + 50 * 24}},
      {"on the last row's bottom", 10 + 2396, RowHit{99, "r99", 10 + 99 * 24}},
      {"past the last row", 10 + 2397, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(list.row_at(row.offset), row.hit) << row.name;
  }
}

// Heights learned one row at a time, across and on the boundaries of the blocks the sums are
// kept in: every prefix, hit and visible range is the one a plain running sum gives.
TEST(VirtualList, SumsFollowEveryMeasuredRow) {
  VirtualList list;
  list.gap = 2;
  list.viewport_height = 90;
  list.set_estimate(10);
  constexpr int n = 300;
  list.set_keys(row_keys(n), 1, false, 0);
  std::vector<float> heights(n, 10.0F);
  const auto check = [&](const char* what) {
    float sum = 0;
    for (int i = 0; i <= n; ++i) {
      ASSERT_EQ(list.prefix(static_cast<std::size_t>(i)), sum) << what << ", row " << i;
      if (i < n) sum += heights[static_cast<std::size_t>(i)] + 2;
    }
    for (float offset : {0.0F, 5.0F, 777.0F, 1280.0F, 2000.0F, sum - 3}) {
      // The visible range reads the offset clamped to the list's scroll range.
      const float clamped = std::min(offset, list.max_offset());
      std::size_t first = 0;
      while (first + 1 < n && list.prefix(first) + heights[first] <= clamped) ++first;
      EXPECT_EQ(list.visible_range(false, offset).first, first) << what << ", offset " << offset;
      ASSERT_TRUE(list.row_at(offset)) << what;
      const std::size_t hit = list.row_at(offset)->index;
      EXPECT_TRUE(list.prefix(hit) - 2 <= offset && (hit + 1 == n || list.prefix(hit + 1) - 2 > offset))
          << what << ", offset " << offset << " hits row " << hit;
    }
  };
  check("estimates");
  for (const int row : {0, 63, 64, 65, 127, 128, 250, 255, 299, 1}) {
    heights[static_cast<std::size_t>(row)] = static_cast<float>(20 + row % 7);
    list.set_height("r" + std::to_string(row), heights[static_cast<std::size_t>(row)]);
    check(("row " + std::to_string(row) + " measured").c_str());
  }
  list.set_gap(2);  // unchanged: nothing to redo
  check("same gap");
}

TEST(VirtualList, SelectChoosesTheWindowAndItsSpacers) {
  VirtualList list = hundred_rows();
  EXPECT_TRUE(list.select(false, nullptr, 480));
  // Rows 20..29 meet the viewport; about half a viewport more on each side is mounted.
  EXPECT_EQ(list.start(), 15U);
  EXPECT_EQ(list.end(), 34U);
  EXPECT_EQ(list.spacer_above(), 15 * 24 - 4);
  EXPECT_EQ(list.spacer_below(), (100 - 34) * 24 - 4);
  ASSERT_TRUE(list.anchor());
  EXPECT_EQ(list.anchor()->key, "r20");
  EXPECT_FALSE(list.needs_window(false, 480));
  EXPECT_TRUE(list.needs_window(false, 380)) << "near the mounted top";
  EXPECT_TRUE(list.needs_window(false, 600)) << "near the mounted bottom";
  list.force_refresh();
  EXPECT_TRUE(list.needs_window(false, 480));

  const std::set<std::string> free_rows{"r13", "r14"};
  list.select(false, &free_rows, 480);
  EXPECT_EQ(list.start(), 13U) << "mounted rows are taken free";

  list.held = {"r40"};
  list.select(false, nullptr, 480);
  EXPECT_EQ(list.end(), 41U) << "a held row within two viewports stays mounted";
  list.held = {"r90"};
  list.select(false, nullptr, 480);
  EXPECT_EQ(list.end(), 34U);

  list.held.clear();
  list.select(true, nullptr, 0);
  EXPECT_EQ(list.end(), 100U);
  EXPECT_EQ(list.start(), 100U - 32U) << "a pinned window starts no later than 32 rows before its end";
  EXPECT_FALSE(list.anchor()) << "a pinned list has no anchor";
  EXPECT_FALSE(list.needs_window(true, 0));
}

// The mounted rows follow their keys when the keys change under them: rows that moved stay
// mounted at their new places, rows gone are no longer counted in the list, and the next window
// mounted replaces them all.
TEST(VirtualList, MountedRowsFollowTheirKeysAcrossNewKeys) {
  VirtualList list = hundred_rows();
  list.select(false, nullptr, 480);
  list.mount_window();
  ASSERT_EQ(list.mounted_count(), 19U);
  const auto departing = [&] {
    std::vector<std::string> keys;
    list.each_departing([&](const std::string& key) { keys.push_back(key); });
    return keys;
  };
  EXPECT_TRUE(departing().empty());
  EXPECT_TRUE(list.is_mounted_at(15) && list.is_mounted_at(33) && !list.is_mounted_at(14) && !list.is_mounted_at(34));

  // Ten rows above the window go away and row 20 with them: the window's rows shift up by ten.
  std::vector<std::string> keys = row_keys(100);
  keys.erase(keys.begin() + 20);
  keys.erase(keys.begin(), keys.begin() + 10);
  list.set_keys(keys, 2, false, 0);
  EXPECT_EQ(list.mounted_count(), 19U) << "the gone row is still on screen until the next commit";
  EXPECT_TRUE(list.is_mounted_at(5) && list.is_mounted_at(22) && !list.is_mounted_at(4) && !list.is_mounted_at(23));
  EXPECT_FALSE(list.is_mounted_at(33)) << "the index of a mounted row before the change names another row now";
  list.select_around_mounted(false, 1200);
  ASSERT_GT(list.start(), 23U);
  std::vector<std::string> left;
  for (int i = 15; i < 34; ++i) {
    if (i != 20) left.push_back("r" + std::to_string(i));
  }
  EXPECT_EQ(departing(), left) << "the mounted rows depart; the gone row is no row of the list";
  list.mount_window();
  EXPECT_EQ(list.mounted_keys(), std::set<std::string>(keys.begin() + static_cast<std::ptrdiff_t>(list.start()),
                                                       keys.begin() + static_cast<std::ptrdiff_t>(list.end())));
}

// A row found for a node by its id answers as the row found by its key does, across new keys,
// other nodes at the noted row, hints that miss and nodes without an id.
TEST(VirtualList, ARowFoundByNodeIdIsTheRowItsKeyNames) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // set before the second look; empty: the keys stay
    std::string key;
    std::uint64_t id;
    std::size_t hint;
  };
  const std::vector<std::string> moved = {"r3", "r0", "r1", "r2", "r4", "r5"};
  const std::vector<std::string> gone = {"r0", "r1", "r3", "r4", "r5"};
  const std::vector<Case> cases = {
      {"the same node at its row again", {}, "r2", 7, 2},
      {"the same node, a hint past its row", {}, "r2", 7, 3},
      {"another node at the noted row", {}, "r3", 8, 2},
      {"the keys moved under the node", moved, "r2", 7, 2},
      {"the node's row went", gone, "r2", 7, 2},
      {"a node without an id, at a row noted for none", {}, "r2", 0, 3},
  };
  for (const Case& c : cases) {
    VirtualList list;
    list.set_estimate(10);
    list.set_keys(row_keys(6), 1, false, 0);
    ASSERT_EQ(list.index_near("r2", 7, 0), std::optional<std::size_t>(2)) << c.what;
    ASSERT_EQ(list.index_near("r2", 0, 2), std::optional<std::size_t>(2)) << c.what;
    if (!c.keys.empty()) list.set_keys(c.keys, 2, false, 0);
    EXPECT_EQ(list.index_near(c.key, c.id, c.hint), list.index_near(c.key, c.hint)) << c.what;
    EXPECT_EQ(list.index_near(c.key, c.id, c.hint), list.index_near(c.key, c.hint)) << c.what << ", asked twice";
  }
}

TEST(VirtualList, AnchorsFollowTheirRow) {
  VirtualList list = hundred_rows();
  list.select(false, nullptr, 240);
  ASSERT_EQ(list.anchor()->key, "r10");
  EXPECT_EQ(list.anchor_delta(), 0);
  list.set_height("r3", 50);
  EXPECT_EQ(list.anchor_delta(), 30) << "a row above grew by 30";
  EXPECT_EQ(list.take_anchor_delta(), 30);
  EXPECT_EQ(list.anchor_delta(), 0) << "a move is taken once";
  EXPECT_EQ(list.anchor()->top, 270);
  auto keys = row_keys(100);
  keys.erase(keys.begin() + 10);
  const auto kept = list.set_keys(keys, 2, true, 265);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->key, "r11") << "the first surviving row at or below the offset";
  EXPECT_EQ(list.anchor_delta(), 0) << "the anchor's row is gone";
}

TEST(VirtualList, StyleBounds) {
  kivra_layout::style::CompactStyle style;
  style.set_gap(6, 2);
  EXPECT_EQ(gap_y(style), 6);
  EXPECT_EQ(height_bound(style, 300), 300);
  style.set_max_height(kivra_layout::style::Length::points(120));
  style.set_padding(kivra_layout::style::Top, 10);
  EXPECT_EQ(height_bound(style, 300), 110);
  const std::vector<El> none;
  EXPECT_TRUE(std::isinf(child_bounds(style, true, none, 300).of(group())));
  EXPECT_EQ(child_bounds(style, false, none, 300).of(group()), 300);
}

}  // namespace
}  // namespace kivra::el::virtual_list
