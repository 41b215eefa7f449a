#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

// One scroll container holding a spacer and a text input below it.
struct Scroller {
  float view = 300.0F;
  float caret = 20.0F;
  float caret_top = 90.0F;  // the input's place in the content
  std::uint8_t kind = 0;    // 0 scrolls, 1 sticks to its bottom
  std::uint8_t axis = 0;    // 0 vertical, 1 horizontal, 2 both
  float drift = 0.0F;       // the input moves down this far with every build
  float tail = 0.0F;        // room below the input, so that the content reaches its maximum
  int builds = 0;
};

el::El scroller_view(Scroller& s) {
  el::El view = el::group().column().key("view").h(s.view).reveal_margin(16.0F);
  view.scroll_kind = s.kind;
  view.scroll_axis = s.axis;
  view.style.set_overflow(kivra_layout::style::Overflow::Hidden, kivra_layout::style::Overflow::Scroll);
  // The content keeps its size: it overflows the container rather than shrinking into it.
  el::El spacer = el::group().h(s.caret_top + s.drift * static_cast<float>(s.builds++)).w(10);
  el::El field = el::text_input(edit::TextEdit{}, {}).key("field").h(s.caret);
  spacer.style.set_flex_shrink(0.0F);
  field.style.set_flex_shrink(0.0F);
  view.style.set_flex_shrink(0.0F);
  el::El tail = el::group().h(s.tail).w(10);
  tail.style.set_flex_shrink(0.0F);
  return el::group().column().child(std::move(view).child(std::move(spacer)).child(std::move(field)).child(std::move(tail)));
}

struct Scrolled {
  testing::Harness<Scroller> h;
  // The content is made as tall as the maximum asks, since every scroll step measures it.
  explicit Scrolled(Scroller s, double y, double y_max, double x = 0.0, double x_max = 0.0)
      : h(with_tail(s, y_max), scroller_view, 400.0F, 1200.0F) {
    h.advance(0.0);
    types::ScrollState& state = test_access(r()).scrolling().scrolls[test_access(r()).arena().nodes[*r().find_path("view")].id];
    state.y = y;
    state.y_max = y_max;
    state.x = x;
    state.x_max = x_max;
    state.pinned = false;
  }
  static Scroller with_tail(Scroller s, double y_max) {
    s.tail = std::max(0.0F, s.view + static_cast<float>(y_max) - s.caret_top - s.caret);
    return s;
  }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& state() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[*r().find_path("view")].id); }
};

TEST(ScrollRequests, TheCaretRevealKeepsItsMarginInView) {
  struct Case {
    const char* name;
    Scroller s;
    double y_before;
    double y_after;
  };
  const Case cases[] = {
      {"10 points above the top with a margin of 16", Scroller{}, 100.0, 74.0},
      {"a 40-point caret in a 60-point view gets a margin of 10", Scroller{.view = 60, .caret = 40, .caret_top = 105}, 100.0, 95.0},
      {"taller than the view less its margins", Scroller{.view = 60, .caret = 70, .caret_top = 95}, 100.0, 100.0},
      {"below the bottom", Scroller{.caret_top = 390}, 100.0, 126.0},
      {"a horizontal-only container has no vertical offset to move", Scroller{.axis = 1}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    Scrolled s(c.s, c.y_before, 1000.0);
    test_access(s.r()).focus().focused_path = "view/field";
    test_access(s.r()).frame().caret_reveal = true;
    s.h.advance(0.016);
    EXPECT_DOUBLE_EQ(s.state().y, c.y_after) << c.name;
    EXPECT_FALSE(s.r().frame().caret_reveal) << c.name;
  }
}

TEST(ScrollRequests, BottomPinsGlideFromTwoHeightsAboveTheEnd) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    double before;
    bool reduced;
    double after;
    bool glides;
    bool pinned;
  };
  const Case cases[] = {
      {"animated: glides down from 1000 - 2 x 200", 1, 100.0, false, 600.0, true, false},
      {"reduced motion: at the end, sticking", 1, 100.0, true, 1000.0, false, true},
      {"reduced motion in a container that does not stick", 0, 100.0, true, 1000.0, false, false},
      {"a gap of exactly 0.5 does not glide", 1, 999.5, false, 1000.0, false, true},
  };
  for (const Case& c : cases) {
    Scrolled s(Scroller{.view = 200, .kind = c.kind}, c.before, 1000.0);
    s.r().set_reduced_motion(c.reduced);
    test_access(s.r()).frame().pending.keyed_scrolls.push_back(el::tx::KeyedScroll{"view", true});
    s.h.advance(0.016);
    // A glide starts where the case says and has already moved on by the frame's scroll step.
    if (c.glides) {
      EXPECT_GT(s.state().y, c.after) << c.name;
      EXPECT_LT(s.state().y, c.after + 100.0) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(s.state().y, c.after) << c.name;
    }
    EXPECT_EQ(s.state().bottom_glide == 1, c.glides) << c.name;
    EXPECT_EQ(s.state().pinned, c.pinned) << c.name;
  }
}

TEST(ScrollRequests, PagesMoveNineTenthsOfTheView) {
  struct Case {
    const char* name;
    std::int32_t pages;
    double y_max;
    std::uint8_t kind;
    double after;
    bool pinned;
  };
  const Case cases[] = {
      {"two pages up from 300", -2, 2000.0, 0, 0.0, false},
      {"one page down", 1, 2000.0, 0, 750.0, false},
      {"one page down past the end, sticking", 1, 700.0, 1, 700.0, true},
      {"one page down past the end, not sticking", 1, 700.0, 0, 700.0, false},
  };
  for (const Case& c : cases) {
    Scrolled s(Scroller{.view = 500, .kind = c.kind}, 300.0, c.y_max);
    test_access(s.r()).frame().pending.pages.push_back(el::tx::PageRequest{"view", c.pages});
    s.h.advance(0.016);
    EXPECT_DOUBLE_EQ(s.state().y, c.after) << c.name;
    EXPECT_EQ(s.state().pinned, c.pinned) << c.name;
    EXPECT_TRUE(s.state().scrolled) << c.name << ": the frame's scroll step took the nudge";
  }
}

TEST(ScrollRequests, OffsetRequestsGlideOrJump) {
  // Animated towards 5000 with a maximum of 800: the glide starts within two heights.
  Scrolled glide(Scroller{.view = 200}, 0.0, 800.0);
  test_access(glide.r()).frame().pending.scrolls.push_back(el::tx::ScrollRequest{"view", std::nullopt, 5000.0F, std::pair{0.3F, 0.0F}, false});
  glide.h.advance(0.016);
  EXPECT_EQ(glide.state().bottom_glide, 1);
  EXPECT_GE(glide.state().y, 800.0 - 2 * 200.0);
  EXPECT_EQ(glide.state().bottom_target, std::optional<double>(5000.0));

  // The same in a frame drawn at once.
  Scrolled jump(Scroller{.view = 200}, 0.0, 800.0);
  test_access(jump.r()).frame().pending.scrolls.push_back(el::tx::ScrollRequest{"view", std::nullopt, 5000.0F, std::pair{0.3F, 0.0F}, false});
  test_access(jump.r()).frame().pending.repaint_all = true;
  jump.h.advance(0.016);
  EXPECT_EQ(jump.state().bottom_glide, 0);
  EXPECT_DOUBLE_EQ(jump.state().y, 800.0);
  EXPECT_EQ(jump.state().change_kind, 2);

  // A negative x scrolls to 0.
  Scrolled left(Scroller{.axis = 2}, 0.0, 800.0, 50.0, 400.0);
  test_access(left.r()).frame().pending.scrolls.push_back(el::tx::ScrollRequest{"view", -10.0F, std::nullopt, std::nullopt, false});
  left.h.advance(0.016);
  EXPECT_DOUBLE_EQ(left.state().x, 0.0);

  // To an element: the field comes to 10 points below the container's top.
  Scrolled to(Scroller{.caret_top = 250}, 0.0, 800.0);
  test_access(to.r()).frame().pending.scrolls.push_back(el::tx::ScrollRequest{"field", std::nullopt, 10.0F, std::nullopt, true});
  to.h.advance(0.016);
  EXPECT_DOUBLE_EQ(to.state().y, 240.0);
}

TEST(ScrollRequests, AToElementRequestFollowsItsElementThroughSettleRebuilds) {
  Scrolled s(Scroller{.caret_top = 250, .drift = 30}, 0.0, 2000.0);
  RuntimeCore& r = s.r();
  // A list that keeps asking for rows makes every settle rebuild, three at most.
  el::virtual_list::VirtualList list;
  list.set_keys({"a", "b"}, 1, false, 0.0F);
  list.force_refresh();
  list.viewport_path = "view";
  test_access(r).virtual_rows().virtual_lists.emplace_back("view/field", std::move(list));
  test_access(r).frame().pending.scrolls.push_back(el::tx::ScrollRequest{"field", std::nullopt, 10.0F, std::nullopt, true});
  const int builds = s.h.state().builds;
  s.h.advance(0.016);
  EXPECT_EQ(s.h.state().builds, builds + 3) << "three settle builds, each moving the element";
  const types::Rect field = r.arena().nodes[*r.find_path("view/field")].box;
  const types::Rect view = r.arena().nodes[*r.find_path("view")].box;
  EXPECT_DOUBLE_EQ(s.state().y, field.y0 - view.y0 - 10.0F) << "the final offset follows the moved element";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(ScrollRequests, AQueuedRevealKeepsTheMarginAndGlidesFromNearTheTarget) {
  struct Case {
    const char* name;
    Scroller s;
    double y_before;
    el::tx::ScrollReveal reveal;
    bool glide;
    double y_after;
    std::optional<double> glide_target;
  };
  const Case cases[] = {
      {"visible with its margin", Scroller{.caret_top = 150}, 100.0, {"field"}, false, 100.0, std::nullopt},
      {"30 points above the top", Scroller{.caret_top = 70}, 100.0, {"field"}, false, 54.0, std::nullopt},
      {"below the bottom", Scroller{.caret_top = 390}, 100.0, {"field"}, false, 126.0, std::nullopt},
      {"centred", Scroller{.caret_top = 600}, 0.0, {"field", std::nullopt, 1}, false, 460.0, std::nullopt},
      {"an unknown key moves nothing", Scroller{.caret_top = 600}, 0.0, {"nothing"}, true, 0.0, std::nullopt},
      // 4,716 points away in a 300-point view: the glide starts two views short of the target.
      {"animated, far away", Scroller{.caret_top = 5000}, 0.0, {"field", std::nullopt, 0, true}, true, 4136.0, 4736.0},
  };
  for (const Case& c : cases) {
    Scrolled s(c.s, c.y_before, 6000.0);
    FrameSteps::run_scroll_reveal(s.r(), c.reveal, c.glide);
    EXPECT_DOUBLE_EQ(s.state().y, c.y_after) << c.name;
    EXPECT_EQ(s.state().bottom_target, c.glide_target) << c.name;
    EXPECT_EQ(s.state().bottom_glide != 0, c.glide_target.has_value()) << c.name;
    EXPECT_FALSE(s.state().pinned) << c.name;
  }
}

// A row added by the commit of the same frame is reached: the reveal measures the container's
// content as it now stands, not as the last scroll step left it.
TEST(ScrollRequests, AQueuedRevealReachesContentTheFramesCommitJustAdded) {
  Scrolled s(Scroller{.caret_top = 150}, 0.0, 100.0);
  s.h.state().caret_top = 2000;
  s.r().rebuild(el::tx::Tx{});
  FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{"field"}, false);
  EXPECT_DOUBLE_EQ(s.state().y, 2000.0 + 20 + 16 - 300) << "the field's bottom and margin on the view's bottom";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

// A scroll view of 100 points around a growth stack of twenty rows, 2 points apart below 4 of
// padding, revealed with a margin of 8.
struct StackedRows {
  std::vector<float> heights = std::vector<float>(20, 30.0F);
  float width = 200.0F;
  float spring = 0.3F;  // the rows' growth spring, in seconds
};

el::El stacked_rows_view(StackedRows& s) {
  std::vector<el::El> rows;
  for (std::size_t i = 0; i < s.heights.size(); ++i) {
    el::El row = el::group().key("row" + std::to_string(i)).w(s.width).h(s.heights[i]).bg({0, 0, 1, 1});
    row.style.set_flex_shrink(0.0F);
    if (i == 6) row = std::move(row).child(el::group().key("title").w(20).h(10).mt(12));
    rows.push_back(std::move(row));
  }
  el::El list = el::group().key("rows").w(s.width).column().gap(2).pt(4).pb(6).growth(el::GrowthSpec{0, s.spring, 0.0F, {}});
  list.style.set_flex_shrink(0.0F);
  el::El view = el::group().key("view").w(240).h(100).column().scroll_y().reveal_margin(8.0F);
  return el::group().size(240, 100).column().child(std::move(view).child(std::move(list).children(std::move(rows))));
}

struct Stacked {
  testing::Harness<StackedRows> h{StackedRows{}, stacked_rows_view, 240, 100};
  Stacked() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& view() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[*r().find_path("view")].id); }
  float painted_top(const std::string& path) {
    return r().paint().paint_scratch.screen[*r().find_path(path)][1] - r().paint().paint_scratch.screen[*r().find_path("view")][1];
  }
  // A wider window lets the first six rows take a third of their height; while they reflow they
  // hold their old heights, so the rows below them stay where they were drawn.
  void widen_and_shrink_the_top_rows() {
    h.state().width = 210.0F;
    for (int i = 0; i < 6; ++i) h.state().heights[i] = 10.0F;
    r().request_rebuild();
    h.advance(0.0);
  }
};

TEST(ScrollRequests, ARevealInAGrowthStackAimsWhereTheStackPlacesTheRow) {
  Stacked s;
  s.widen_and_shrink_the_top_rows();
  ASSERT_TRUE(s.r().growth().stacks.begin()->second.folding(s.r().clock().now));
  const std::uint32_t row6 = *s.r().find_path("view/rows/row6");
  ASSERT_EQ(s.r().arena().nodes[row6].box.y0 - s.r().arena().nodes[*s.r().find_path("view")].box.y0, 4 + 6 * 12) << "laid out below short rows";
  // Below six held rows of 30: its top at 4 + 6 × 32 = 196, its bottom plus the margin on the
  // view's bottom. Measured from layout the row would show whole at once and nothing would move.
  struct Case {
    const char* key;
    double y;
  };
  for (const Case c : {Case{"row6", 196 + 30 + 8 - 100}, Case{"title", 196 + 12 + 10 + 8 - 100}}) {
    s.view().y = 0.0;
    FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{c.key}, false);
    EXPECT_DOUBLE_EQ(s.view().y, c.y) << c.key;
  }
  // Queued by a handler and run by the frame, the reveal lands the row where paint draws it.
  s.view().y = 0.0;
  s.h.with_tx([](StackedRows&, el::tx::Tx& tx) { tx.reveals.push_back(el::tx::ScrollReveal{"row6"}); });
  s.h.advance(1.0 / 60.0);
  EXPECT_DOUBLE_EQ(s.view().y, 134.0);
  EXPECT_FLOAT_EQ(s.painted_top("view/rows/row6"), 100 - 8 - 30);
}

// The rows above a revealed row grow on their own tracks after the reveal: paint draws the row
// higher than the stack will place it, so the reveal keeps aiming at it until the growth lands.
TEST(ScrollRequests, ARowRevealedWhileTheRowsAboveItGrowEndsWhereItWasRevealed) {
  Stacked s;
  // Rows that grow for longer than the list's own frame moves.
  s.h.state().spring = 1.5F;
  s.r().request_rebuild();
  s.h.advance(0.0);
  s.h.with_tx([](StackedRows& st, el::tx::Tx& tx) {
    for (int i = 0; i < 6; ++i) st.heights[i] = 70.0F;
    tx.reveals.push_back(el::tx::ScrollReveal{"row6"});
  });
  s.h.advance(1.0 / 60.0);
  const std::uint32_t row6 = *s.r().find_path("view/rows/row6");
  ASSERT_TRUE(growth_unsettled(s.r().growth().row_tracks.at(s.r().arena().nodes[row6 - 1].id.value))) << "the rows above still grow";
  for (int frame = 0; frame < 300; ++frame) s.h.advance(1.0 / 60.0);
  ASSERT_FALSE(MotionSteps::is_moving(s.r()));
  // Below six rows of 70: its top at 4 + 6 × 72 = 436, its bottom plus the margin on the view's
  // bottom.
  EXPECT_DOUBLE_EQ(s.view().y, 436 + 30 + 8 - 100);
  EXPECT_FLOAT_EQ(s.painted_top("view/rows/row6"), 100 - 8 - 30);
}

}  // namespace
}  // namespace kivra::runtime
