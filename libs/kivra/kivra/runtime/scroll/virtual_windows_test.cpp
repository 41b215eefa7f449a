#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/nodes/row_reorder.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using kivra_motion::props::NodeId;
using Range = std::pair<std::size_t, std::size_t>;

struct Windowed {
  std::vector<Range> heard;
};

// 100 rows of 24 points in a 100-point scroller, below a 50-point header inside the scroll content.
el::El windowed_view(Windowed&) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 100;
  source->key = [](states::States&, std::uint64_t i) { return "r" + std::to_string(i); };
  source->build = [](states::States&, std::uint64_t) {
    el::El row = el::group().h(24);
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 24);
  list.style.set_flex_shrink(0.0F);
  list.handlers_mut().rare_mut().on_visible_range = el::handler_kinds::handler<bool(states::States&, Range)>(
      [](states::States& s, Range range) {
        s.get<Windowed>().heard.push_back(range);
        return false;
      });
  el::El header = el::group().h(50);
  header.style.set_flex_shrink(0.0F);
  el::El scroller = el::group().key("scroller").h(100).column().scroll_y().child(std::move(header)).child(std::move(list));
  return el::group().column().child(std::move(scroller));
}

std::vector<action::VirtualWindow> queued_windows(const RuntimeCore& r) {
  std::vector<action::VirtualWindow> out;
  for (const action::Queued& q : r.frame().actions.items()) {
    if (q.action.kind() == action::Kind::virtual_window) out.push_back(q.action.get<action::Kind::virtual_window>());
  }
  return out;
}

TEST(VirtualWindows, AListHearsItsVisibleRowsOnceAndOnlyTheNewestRangeWaits) {
  testing::Harness<Windowed> h(Windowed{}, windowed_view);
  h.advance(0.0);
  h.advance(0.016);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(h.state().heard.size(), 1U) << "the first layout announces the window";
  const Range first = h.state().heard[0];
  EXPECT_EQ(first.first, 0U);
  for (int i = 0; i < 20; ++i) h.advance(0.016);
  EXPECT_EQ(h.state().heard.size(), 1U) << "an unchanged range is not announced again";

  types::ScrollState& scroll = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("scroller")].id);
  scroll.y = 30;  // less than the list's 50-point top inside the scroller: offset 0
  EXPECT_FALSE(ScrollingSteps::update_virtual_windows(r));

  scroll.y = 50 + 24 * 10;
  EXPECT_TRUE(ScrollingSteps::update_virtual_windows(r));
  scroll.y = 50 + 24 * 40;
  EXPECT_TRUE(ScrollingSteps::update_virtual_windows(r));
  const auto waiting = queued_windows(r);
  ASSERT_EQ(waiting.size(), 1U) << "one action per list";
  EXPECT_EQ(waiting[0].path, "scroller/list");
  EXPECT_EQ(waiting[0].first, 40U);

  scroll.pinned = true;
  scroll.y = 0;
  EXPECT_TRUE(ScrollingSteps::update_virtual_windows(r));
  const auto pinned = queued_windows(r);
  ASSERT_EQ(pinned.size(), 1U);
  EXPECT_EQ(pinned[0].end, 100U) << "a list that follows its end shows its last rows";
  h.advance(0.016);
  ASSERT_FALSE(h.state().heard.empty());
  EXPECT_EQ(h.state().heard.back().second, 100U) << "the handler heard the pinned range";
}

TEST(RowReorder, RowsThatStayedJumpByHowFarTheyMovedAmongTheSurvivors) {
  const auto ids = [](std::initializer_list<std::uint64_t> v) {
    std::vector<NodeId> out;
    for (const std::uint64_t i : v) out.push_back(NodeId{i});
    return out;
  };
  std::unordered_map<NodeId, float, kivra_motion::props::NodeIdHash> heights;
  for (std::uint64_t i = 1; i <= 6; ++i) heights.emplace(NodeId{i}, 20.0F);
  struct Case {
    const char* what;
    std::vector<NodeId> before, after;
    bool enabled;
    std::vector<std::pair<std::uint64_t, float>> jumps;
  };
  const Case cases[] = {
      {"the last of five to the front", ids({1, 2, 3, 4, 5}), ids({5, 1, 2, 3, 4}), true,
       {{5, 96.0F}, {1, -24.0F}, {2, -24.0F}, {3, -24.0F}, {4, -24.0F}}},
      {"a row inserted at the front", ids({1, 2, 3}), ids({6, 1, 2, 3}), true, {}},
      {"a row removed", ids({1, 2, 3}), ids({1, 3}), true, {}},
      {"the same order", ids({1, 2, 3}), ids({1, 2, 3}), true, {}},
      {"motion disabled", ids({1, 2, 3, 4, 5}), ids({5, 1, 2, 3, 4}), false, {}},
  };
  for (const Case& c : cases) {
    row_reorder::Reorder reorder;
    reorder.jumps.emplace(NodeId{99}, 5.0F);
    reorder.measure(c.enabled, c.before, c.after, heights, 4.0F);
    EXPECT_EQ(reorder.jumps.size(), c.jumps.size()) << c.what;
    for (const auto& [row, jump] : c.jumps) EXPECT_FLOAT_EQ(reorder.jump(NodeId{row}), jump) << c.what << " row " << row;
    EXPECT_EQ(reorder.jump(NodeId{99}), 0.0F) << c.what << ": every measure empties the record";
  }
  // Two rows swapped whose heights differ by 0.01 jump by that alone: not recorded; 0.02 is.
  for (const float step : {0.01F, 0.02F}) {
    std::unordered_map<NodeId, float, kivra_motion::props::NodeIdHash> near{{NodeId{1}, 20.0F}, {NodeId{2}, 20.0F + step}};
    row_reorder::Reorder reorder;
    reorder.measure(true, ids({1, 2}), ids({2, 1}), near, -20.0F);
    // Gap -20: row 1's old top 0, new top 0.01 or 0.02 after row 2.
    EXPECT_EQ(reorder.jumps.contains(NodeId{1}), step > 0.015F) << step;
  }
}

struct Reordered {
  std::vector<int> order{0, 1, 2, 3, 4};
  std::uint8_t kind = 0;
};

// Five rows of 20 points, 4 apart, in a growth list.
el::El reordered_view(Reordered& s) {
  el::El list = el::group().key("list").column().gap(4).growth(el::GrowthSpec{.kind = s.kind});
  for (const int i : s.order) {
    el::El row = el::group().key("r" + std::to_string(i)).h(20);
    row.style.set_flex_shrink(0.0F);
    list = std::move(list).child(std::move(row));
  }
  return el::group().column().child(std::move(list));
}

// A reorder with motion, and the two without: under reduced motion, and in a list whose rows
// take their heights at once.
struct ReorderCase {
  const char* what;
  bool reduced;
  std::uint8_t kind;
  bool jumps;
};
constexpr ReorderCase kReorderCases[] = {{"rows that move", false, 0, true},
                                         {"reduced motion", true, 0, false},
                                         {"a list without growth motion", false, 2, false}};

// The commit measures the jumps of a growth list's rows, and `row_jump` answers them by row.
TEST(RowReorder, ACommitThatMovesTheLastRowToTheFrontGivesEveryRowItsJump) {
  for (const ReorderCase& c : kReorderCases) {
    testing::Harness<Reordered> h(Reordered{.kind = c.kind}, reordered_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    EXPECT_EQ(ScrollingSteps::row_jump(r, *r.find_path("list/r0")), 0.0F) << "nothing moved yet";
    // One commit of the new order: the next commit that keeps it empties the record again.
    r.set_reduced_motion(c.reduced);
    h.state().order = {4, 0, 1, 2, 3};
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(ScrollingSteps::row_jump(r, *r.find_path("list/r4")), c.jumps ? 96.0F : 0.0F) << c.what;
    for (const char* other : {"list/r0", "list/r1", "list/r2", "list/r3"}) {
      EXPECT_EQ(ScrollingSteps::row_jump(r, *r.find_path(other)), c.jumps ? -24.0F : 0.0F) << c.what << ": " << other;
    }
    EXPECT_EQ(ScrollingSteps::row_jump(r, 0), 0.0F) << "the root has no parent list";
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(ScrollingSteps::row_jump(r, *r.find_path("list/r4")), 0.0F) << c.what << ": a commit that keeps the order";
  }
}

// The last of five rows moved to the front glides up from where it showed, and the rows it
// passed glide down, until every row rests where layout put it. Without motion they move at once.
TEST(RowReorder, AReorderedRowGlidesFromItsOldPlace) {
  for (const ReorderCase& c : kReorderCases) {
    testing::Harness<Reordered> h(Reordered{.kind = c.kind}, reordered_view);
    h.advance(0.0);
    h.advance(1.0 / 60.0);
    RuntimeCore& r = h.runtime();
    const auto top = [&](int row) { return r.paint().paint_scratch.screen[*r.find_path("list/r" + std::to_string(row))][1]; };
    const float first = top(0);
    ASSERT_FLOAT_EQ(top(4), first + 96.0F);
    r.set_reduced_motion(c.reduced);
    h.state().order = {4, 0, 1, 2, 3};
    r.request_rebuild();
    h.advance(1.0 / 60.0);
    if (c.jumps) {
      EXPECT_GT(top(4), first + 48.0F) << c.what << ": the moved row starts near its old place";
      EXPECT_LE(top(4), first + 96.0F) << c.what;
      EXPECT_LT(top(0), first + 12.0F) << c.what << ": a passed row starts near its old place";
      h.advance(1.0 / 60.0);
      EXPECT_LT(top(4), first + 96.0F) << c.what << ": on its way";
    } else {
      EXPECT_FLOAT_EQ(top(4), first) << c.what << ": at its new place at once";
      EXPECT_FLOAT_EQ(top(0), first + 24.0F) << c.what;
    }
    for (int k = 0; k < 120; ++k) h.advance(1.0 / 60.0);
    EXPECT_FLOAT_EQ(top(4), first) << c.what << ": at rest where layout put it";
    EXPECT_FLOAT_EQ(top(0), first + 24.0F) << c.what;
    EXPECT_FLOAT_EQ(top(3), first + 96.0F) << c.what;
  }
}

}  // namespace
}  // namespace kivra::runtime
