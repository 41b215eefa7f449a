#include "kivra/runtime/scroll/reveal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra/el/virtual_list.hpp"

namespace kivra::runtime::reveal {
namespace {

TEST(RevealPlacement, VerticalTargets) {
  struct Case {
    const char* what;
    Placement p;
    double want;
  };
  const Case cases[] = {
      // A target fully visible with its margin moves nothing.
      {"visible", {100, 150, 40, 500, 0, 8, false, 1000}, 100},
      // A top hidden 30 points above scrolls up by 30 plus the margin.
      {"above", {100, 70, 40, 500, 0, 8, false, 1000}, 62},
      {"below", {100, 580, 40, 500, 0, 8, false, 1000}, 128},
      // A target taller than the view that covers it moves nothing.
      {"covers", {100, 50, 700, 500, 0, 8, false, 1000}, 100},
      // Below two stuck headers covering 44 points the top lands 44 plus the margin down.
      {"under headers", {300, 310, 40, 500, 44, 8, false, 1000}, 258},
      {"centred", {0, 1000, 100, 500, 0, 8, true, 5000}, 800},
      {"centred under headers", {0, 1000, 100, 500, 40, 8, true, 5000}, 780},
      {"clamped low", {100, 2, 40, 500, 0, 8, false, 1000}, 0},
      {"clamped high", {100, 1600, 40, 500, 0, 8, false, 1000}, 1000},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(vertical_target(c.p), c.want) << c.what;
}

TEST(RevealPlacement, MarginNeverExceedsHalfTheFreeSpace) {
  EXPECT_DOUBLE_EQ(margin_for(8, 500, 40, 0), 8);
  EXPECT_DOUBLE_EQ(margin_for(100, 500, 400, 40), 30);
  EXPECT_DOUBLE_EQ(margin_for(8, 500, 600, 0), 0);
}

TEST(RevealPlacement, HorizontalTargets) {
  struct Case {
    const char* what;
    double left, width, view, x, margin, max, want;
  };
  const Case cases[] = {
      {"half hidden left", 180, 100, 300, 200, 10, 1000, 170},
      {"half hidden right", 450, 100, 300, 200, 10, 1000, 260},
      {"fits", 250, 100, 300, 200, 10, 1000, 200},
      {"wider than the view, covering it", 150, 500, 300, 200, 10, 1000, 200},
      {"margin cut to half the free width", 100, 280, 300, 200, 50, 1000, 90},
      {"clamped", 5, 50, 300, 200, 10, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(horizontal_target(c.left, c.width, c.view, c.x, c.margin, c.max), c.want) << c.what;
  }
}

TEST(RevealPlacement, GlideStartsNearTheTarget) {
  // 10,000 points away in a 500-point view: the glide starts 1,000 points from the target.
  const auto far = glide_from(0, 10000, 500, false, 0);
  ASSERT_TRUE(far);
  EXPECT_DOUBLE_EQ(far->start, 9000);
  EXPECT_FLOAT_EQ(far->velocity, 0);
  EXPECT_FALSE(glide_from(100, 100.5, 500, false, 0));
  EXPECT_TRUE(glide_from(100, 100.6, 500, false, 0));
  // An earlier glide toward the target keeps its speed unless it is faster than the spring allows.
  EXPECT_FLOAT_EQ(glide_from(0, 100, 500, true, 500)->velocity, 500);
  EXPECT_NEAR(glide_from(0, 100, 500, true, 5000)->velocity, 1963.4954F, 0.01F);
  EXPECT_FLOAT_EQ(glide_from(0, 100, 500, true, -5000)->velocity, -5000);
  EXPECT_FLOAT_EQ(glide_from(0, 100, 500, false, 500)->velocity, 0);
}

TEST(RevealPlacement, RowOfAKeyFollowsTheThreeRules) {
  el::virtual_list::VirtualList list;
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("row-" + std::to_string(i));
  list.set_keys(keys, 1, false, 0);
  struct Case {
    const char* key;
    const char* list_key;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"row-77", "list", 77},
      {"list/row-77", "list", 77},
      {"list/row-77", "#3/list", 77},
      {"pane/list/row-77", "#0/list", 77},
      {"row-77/title", "list", 77},
      {"other/row-77", "list", std::nullopt},
      {"list/row-400", "list", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(row_of(list, c.list_key, c.key), c.want) << c.key << " in " << c.list_key;
}

}  // namespace
}  // namespace kivra::runtime::reveal
