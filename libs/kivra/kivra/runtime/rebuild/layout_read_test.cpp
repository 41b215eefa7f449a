#include "kivra/runtime/rebuild/layout_read.hpp"

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using layout_read::Box;
using layout_read::OptionalBox;

TEST(LayoutRead, MovedOnlyBeyondHalfAPoint) {
  const Box at{10, 10, 30, 30};
  struct Case {
    const char* name;
    OptionalBox before;
    OptionalBox now;
    bool moved;
  };
  const Case cases[] = {
      {"exactly 0.5 is no move", at, Box{10.5F, 10, 30.5F, 30}, false},
      {"0.5001 is", at, Box{10, 10.5001F, 30, 30.5001F}, true},
      {"a width change beyond 0.5", at, Box{10, 10, 31, 30}, true},
      {"a box that comes", std::nullopt, at, true},
      {"a box that goes", at, std::nullopt, true},
      {"none stays none", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(layout_read::moved(c.before, c.now), c.moved) << c.name;
}

TEST(LayoutRead, ReadsAreRecordedOncePerKeyAndComparison) {
  cx::Cx cx;
  cx.boxes.emplace("row", Box{0, 40, 100, 60});
  EXPECT_EQ(cx.read_layout("row"), OptionalBox(Box{0, 40, 100, 60}));
  cx.read_layout("row");
  EXPECT_EQ(cx.reads.size(), 1U) << "two default reads of one key";
  const auto height = [](const Box& b) { return b.height(); };
  EXPECT_EQ(cx.read_layout_with("row", height), std::optional<float>(20.0F));
  cx.read_layout_with("row", height);
  EXPECT_EQ(cx.reads.size(), 2U) << "a typed read beside the default one, once";
  EXPECT_FALSE(cx.read_layout("missing"));
  EXPECT_FALSE(cx.read_layout_with("missing", height));
  auto same = std::make_shared<const std::function<bool(const Box&, const Box&)>>([](const Box&, const Box&) { return true; });
  layout_read::note_read_at(cx.reads, "row", layout_read::SharedComparison{same}, {});
  layout_read::note_read_at(cx.reads, "row", layout_read::SharedComparison{same}, {});
  EXPECT_EQ(cx.reads.size(), 5U) << "a shared comparator is its own comparison";

  // The typed read only sees the mapped value; a move that keeps the height is no change.
  const layout_read::LayoutRead& typed = cx.reads[1];
  EXPECT_FALSE(typed.moved(Box{0, 40, 100, 60}, Box{0, 90, 100, 110}));
  EXPECT_TRUE(typed.moved(Box{0, 40, 100, 60}, Box{0, 40, 100, 61}));
  EXPECT_FALSE(cx.reads[4].moved(Box{0, 0, 1, 1}, Box{50, 50, 90, 90})) << "the shared comparator says same";
  EXPECT_TRUE(cx.reads[4].moved(std::nullopt, Box{0, 0, 1, 1}));
}

struct ReadRows {
  float spacer = 0.0F;
  bool chase = false;      // the row moves to 10 below where it was read
  bool show_row = true;
  bool watched = false;    // the row has a layout watch
  bool popover = false;    // a popover outside the list is anchored below the row
  OptionalBox seen;
  int builds = 0;
};

el::handler_kinds::RectTx watch() {
  return el::handler_kinds::handler<void(states::States&, float, float, float, float, el::tx::Tx&)>(
      [](auto&, float, float, float, float, auto&) {});
}

el::El read_rows_view(ReadRows& s) {
  ++s.builds;
  s.seen = cx::current()->read_layout("row");
  const float top = s.chase && s.seen ? s.seen->y0 + 10.0F : s.spacer;
  std::vector<el::El> rows;
  if (s.show_row) {
    rows.push_back(s.watched ? el::group().h(20).key("row").on_layout(watch()) : el::group().h(20).key("row"));
  }
  el::El root = el::group().column().child(el::group().h(top)).child(el::group().column().key("list").children(std::move(rows)));
  if (s.popover) root.kids.push_back(el::group().key("pop").w(50).h(10).anchor(el::Anchor{"row"}));
  return root;
}

struct RowsHarness {
  testing::Harness<ReadRows> h{ReadRows{}, read_rows_view};
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t row() { return *r().first_keyed("row"); }
};

TEST(LayoutRead, ARebuildSettlesWhatTheViewRead) {
  RowsHarness plain;
  plain.h.advance(0.0);
  EXPECT_EQ(plain.h.state().builds, 2) << "one extra build, with the box present";
  ASSERT_TRUE(plain.h.state().seen);
  EXPECT_EQ(plain.h.state().seen->height(), 20.0F);

  RowsHarness chasing;
  chasing.h.state().chase = true;
  chasing.h.advance(0.0);
  EXPECT_EQ(chasing.h.state().builds, 3) << "a view that keeps moving what it reads stops at the third build";
  RuntimeCore& r = chasing.r();
  EXPECT_EQ(r.reads().seen_boxes.at("row"), OptionalBox(r.arena().nodes[chasing.row()].box)) << "the seen boxes end current";

  plain.h.advance(0.016);
  EXPECT_EQ(plain.h.state().builds, 2) << "settled reads ask for no commit";
  // A box that moves under a settled read makes the frame commit again.
  RuntimeCore& p = plain.r();
  test_access(p).arena().nodes[plain.row()].box.y0 += 5.0F;
  test_access(p).arena().nodes[plain.row()].box.y1 += 5.0F;
  plain.h.advance(0.016);
  EXPECT_GT(plain.h.state().builds, 2);
}

TEST(LayoutRead, WindowKeysApplyTheScrollOffsets) {
  RowsHarness rows;
  rows.h.advance(0.0);
  RuntimeCore& r = rows.r();
  test_access(r).scrolling().scrolls[test_access(r).arena().nodes[*r.first_keyed("list")].id].y = 100.0;
  const OptionalBox plain = RebuildSteps::read_key_box(r, nullptr, "row");
  const OptionalBox window = RebuildSteps::read_key_box(r, nullptr, std::string(layout_read::window_prefix) + "row");
  ASSERT_TRUE(plain && window);
  EXPECT_EQ(window->y0, plain->y0 - 100.0F);
  EXPECT_EQ(window->x0, plain->x0);
  EXPECT_FALSE(RebuildSteps::read_key_box(r, nullptr, layout_read::selection_key));

  // A popover anchored to the row shows where the scrolled row shows, though it lies outside the list.
  RowsHarness anchored;
  anchored.h.state().popover = true;
  anchored.h.advance(0.0);
  RuntimeCore& a = anchored.r();
  ASSERT_GT(a.window().height, 0.0F);
  test_access(a).scrolling().scrolls[test_access(a).arena().nodes[*a.first_keyed("list")].id].y = 10.0;
  const OptionalBox pop = RebuildSteps::read_key_box(a, nullptr, "pop");
  const OptionalBox pop_window = RebuildSteps::read_key_box(a, nullptr, std::string(layout_read::window_prefix) + "pop");
  ASSERT_TRUE(pop && pop_window && pop->y0 > 10.0F);
  EXPECT_EQ(pop_window->y0, pop->y0 - 10.0F);
  EXPECT_EQ(pop_window->height(), pop->height());
  // Scrolled past the top of the window, it stays inside the viewport.
  test_access(a).scrolling().scrolls[test_access(a).arena().nodes[*a.first_keyed("list")].id].y = 100.0;
  const OptionalBox kept_in = RebuildSteps::read_key_box(a, nullptr, std::string(layout_read::window_prefix) + "pop");
  ASSERT_TRUE(kept_in);
  EXPECT_EQ(kept_in->y0, 0.0F);
  EXPECT_EQ(kept_in->height(), pop->height());
}

// Three selectable paragraphs, one under the other.
struct ThreeTexts {};
el::El three_paragraphs(ThreeTexts&) {
  std::vector<el::El> kids;
  for (const char* key : {"a", "b", "c"}) kids.push_back(el::text("some text").key(key).selectable().h(20));
  el::El root = el::group().column().children(std::move(kids));
  root.selection_root = true;
  return root;
}

TEST(LayoutRead, SelectionReadsCoverTheTextsFromEndToEnd) {
  // Laid-out text: the rectangles are the selected ranges' line pieces.
  static const text::fonts::SystemFontIndex no_system_fonts;
  Config config;
  config.text = std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"},
                                                   no_system_fonts);
  Runtime<ThreeTexts> runtime(ThreeTexts{}, std::move(config), three_paragraphs);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  EXPECT_TRUE(RebuildSteps::selection_rects(r).empty()) << "no selection";
  test_access(r).selection().selection.anchor_path = "a";
  test_access(r).selection().selection.focus_path = "c";
  test_access(r).selection().selection.anchor_text = test_access(r).selection().selection.focus_text = "some text";
  test_access(r).selection().selection.focus_offset = 9;
  const std::vector<Rect> all = RebuildSteps::selection_rects(r);
  ASSERT_EQ(all.size(), 3U);
  const Rect c = r.arena().nodes[*r.first_keyed("c")].box;
  EXPECT_TRUE(all[2].x0 >= c.x0 && all[2].y0 >= c.y0 - 0.5F && all[2].y1 <= c.y1 + 0.5F && all[2].x1 > all[2].x0);
  std::vector<layout_read::LayoutRead> reads;
  layout_read::note_read_at(reads, layout_read::selection_key, layout_read::DefaultComparison{}, {});
  EXPECT_TRUE(r.layout_reads_changed(reads, false)) << "never seen";
  EXPECT_FALSE(r.layout_reads_changed(std::nullopt, false)) << "the same three boxes";
  test_access(r).selection().selection.focus_path = "b";
  EXPECT_TRUE(r.layout_reads_changed(std::nullopt, false)) << "two boxes against three stored";
  EXPECT_EQ(r.reads().selection_boxes->size(), 2U);
}

TEST(LayoutRead, ReadsCompareAgainstAnotherNodeListWithItsSelectionRanges) {
  testing::Harness<ThreeTexts> h(ThreeTexts{}, three_paragraphs);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // The other list: the arena with "b" moved down by 30, and a selection range over "a".
  std::vector<types::Node> other = r.arena().nodes;
  const std::uint32_t b = *r.first_keyed("b");
  other[b].box.y0 += 30.0F;
  other[b].box.y1 += 30.0F;
  const std::vector<layout_read::SelectionRange> ranges{{"a-long-enough-path", 0, 4}, {"a", 0, 4}};
  const layout_read::NodeList list{other, ranges};
  // A table of read counts: up to eight scan the list, more look it up through an index of its own.
  for (const std::size_t count : {1U, 9U}) {
    std::vector<layout_read::LayoutRead> reads;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const layout_read::Comparator same = [](const Box& a, const Box& b) { return a == b; };
      layout_read::note_read_at(reads, "c", layout_read::TypedComparison{same, &ranges[0].path[i]}, {});
    }
    layout_read::note_read_at(reads, "b", layout_read::DefaultComparison{}, {});
    test_access(r).reads().seen_boxes.clear();
    test_access(r).reads().seen_boxes.emplace("b", test_access(r).arena().nodes[b].box);
    for (std::size_t i = 0; i + 1 < count; ++i) test_access(r).reads().seen_boxes.emplace("c", test_access(r).arena().nodes[*r.first_keyed("c")].box);
    EXPECT_TRUE(r.layout_reads_changed(reads, &list, false)) << count;
    EXPECT_EQ(r.reads().seen_boxes.at("b")->y0, other[b].box.y0) << count << ": the list's box is recorded";
  }
  std::vector<layout_read::LayoutRead> selection;
  layout_read::note_read_at(selection, layout_read::selection_key, layout_read::DefaultComparison{}, {});
  r.layout_reads_changed(selection, &list, true);
  ASSERT_EQ(r.reads().selection_boxes->size(), 1U) << "a range whose path no node has covers nothing";
  EXPECT_EQ((*r.reads().selection_boxes)[0], other[*r.first_keyed("a")].box);
}

TEST(LayoutWatch, ReportsMovesBeyondTheToleranceAgainstTheLastReport) {
  RowsHarness rows;
  rows.h.state().watched = true;
  rows.h.advance(0.0);
  RuntimeCore& r = rows.r();
  const auto watch_actions = [&](action::Kind kind) {
    std::vector<action::BoxWatch> out;
    for (const action::Queued& q : r.frame().actions.items()) {
      if (q.action.kind() == kind) out.push_back(q.action.get<action::Kind::layout_watch>());
    }
    return out;
  };
  ASSERT_EQ(watch_actions(action::Kind::layout_watch).size(), 1U) << "the first layout is reported";
  test_access(r).frame().actions.take();
  const std::uint32_t row = rows.row();
  const auto nudge = [&](float dy) {
    test_access(r).arena().nodes[row].box.y0 += dy;
    test_access(r).arena().nodes[row].box.y1 += dy;
    return r.queue_layout_reads(false, false);
  };
  EXPECT_FALSE(nudge(0.3F));
  EXPECT_TRUE(nudge(0.3F)) << "drift adds up against the last report";
  ASSERT_EQ(watch_actions(action::Kind::layout_watch).size(), 1U);
  EXPECT_EQ(watch_actions(action::Kind::layout_watch)[0].box.y0, r.arena().nodes[row].box.y0);
  EXPECT_TRUE(nudge(1.0F));
  EXPECT_EQ(watch_actions(action::Kind::layout_watch).size(), 2U) << "laid-out box actions are not coalesced";
  EXPECT_FALSE(r.queue_layout_reads(true, false));
  test_access(r).frame().actions.take();

  // Removed and added back: reported on the first layout back.
  rows.h.state().show_row = false;
  r.request_rebuild();
  rows.h.advance(0.016);
  EXPECT_TRUE(r.reads().reported_layout.empty());
  rows.h.state().show_row = true;
  r.request_rebuild();
  rows.h.advance(0.016);
  EXPECT_EQ(watch_actions(action::Kind::layout_watch).size(), 1U);
}

TEST(LayoutWatch, TheFrameStepsWatchPassesOnlyRecordPastThreeQuietFrames) {
  RowsHarness rows;
  rows.h.state().watched = true;
  rows.h.advance(0.0);
  RuntimeCore& r = rows.r();
  rows.h.advance(0.016);  // the first report runs
  const auto reports = [&] {
    std::size_t n = 0;
    for (const action::Queued& q : r.frame().actions.items()) n += q.action.kind() == action::Kind::layout_watch ? 1 : 0;
    return n;
  };
  ASSERT_EQ(reports(), 0U);
  const std::uint32_t row = rows.row();
  const auto nudge_and_step = [&](std::uint32_t settle) {
    test_access(r).frame().settle_counter = settle;
    test_access(r).arena().nodes[row].box.y0 += 2.0F;
    test_access(r).arena().nodes[row].box.y1 += 2.0F;
    rows.h.advance(0.016);
  };
  nudge_and_step(4);
  EXPECT_EQ(reports(), 0U) << "quiet: recorded, not reported";
  EXPECT_EQ(r.reads().reported_layout.at(r.arena().nodes[row].id).y0, r.arena().nodes[row].box.y0);
  // The view reads the row, so this frame commits for the moved read and counts a quiet frame:
  // 3, still one that reports. The commit lays the row out again where it was.
  nudge_and_step(2);
  ASSERT_EQ(r.frame().settle_counter, 3U);
  EXPECT_EQ(reports(), 1U) << "reported against the box the quiet pass recorded";
}

// Past its settle frames the read-back looks no more; a scroll view still in motion makes it look
// again, so a box that moves under a read during a glide reaches the view.
TEST(LayoutRead, AScrollViewInMotionResetsTheSettleCounter) {
  RowsHarness plain;
  plain.h.advance(0.0);
  plain.h.advance(0.016);
  RuntimeCore& r = plain.r();
  const int builds = plain.h.state().builds;
  const auto nudge_and_step = [&] {
    test_access(r).frame().settle_counter = 9;
    test_access(r).arena().nodes[plain.row()].box.y0 += 2.0F;
    test_access(r).arena().nodes[plain.row()].box.y1 += 2.0F;
    plain.h.advance(0.016);
  };
  nudge_and_step();
  EXPECT_EQ(plain.h.state().builds, builds) << "settled: the moved box is not looked at";
  types::ScrollState gliding;
  gliding.scrolling = true;
  test_access(r).scrolling().scrolls[types::NodeId{987654}] = gliding;
  nudge_and_step();
  EXPECT_GT(plain.h.state().builds, builds) << "a scroll in motion: the read-back runs and the view sees the box";
  EXPECT_LE(r.frame().settle_counter, 1U);
}

TEST(LayoutWatch, DrawnBoxesCoalesceAndFollowTheScreenOrigin) {
  RowsHarness rows;
  rows.h.state().show_row = false;
  rows.h.advance(0.0);
  RuntimeCore& r = rows.r();
  // A drawn-box watch on the list.
  const std::uint32_t list = *r.first_keyed("list");
  auto handlers = std::make_shared<el::handler_set::Handlers>();
  handlers->rare_mut().on_drawn_layout_tx = watch();
  test_access(r).arena().nodes[list].cold = std::make_shared<const types::NodeCold>(types::NodeCold{handlers, false});
  test_access(r).arena().nodes[list].flags |= types::Node::rare_handlers;  // as the commit marks a node with such a set
  test_access(r).frame().actions.take();
  for (float y : {5.0F, 10.0F, 15.0F}) {
    test_access(r).arena().nodes[list].box.y0 = y;
    ASSERT_TRUE(r.queue_layout_reads(false, true));
  }
  ASSERT_EQ(r.frame().actions.size(), 1U) << "one drawn-box action per node waits";
  EXPECT_EQ(r.frame().actions.items()[0].action.get<action::Kind::drawn_layout_watch>().box.y0, 15.0F);

  test_access(r).frame().settle_counter = 7;
  EXPECT_FALSE(r.set_screen_origin(0.0F, 0.0F)) << "the stored origin";
  EXPECT_EQ(r.frame().settle_counter, 7U);
  test_access(r).frame().actions.take();
  EXPECT_TRUE(r.set_screen_origin(200.0F, 50.0F));
  EXPECT_EQ(r.frame().settle_counter, 0U);
  ASSERT_EQ(r.frame().actions.size(), 1U);
  const action::BoxWatch drawn = r.frame().actions.items()[0].action.get<action::Kind::drawn_layout_watch>();
  EXPECT_EQ(drawn.box.x0, r.arena().nodes[list].box.x0 + 200.0F) << "drawn boxes are in screen coordinates";
  EXPECT_EQ(drawn.box.y0, 65.0F);
}

}  // namespace
}  // namespace kivra::runtime
