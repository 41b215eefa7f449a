#include "kivra_ui/screenshot_thumbnail/editor/view.hpp"

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using kivra::el::tx::Tx;
namespace test_tree = ::tavrin::kivra_ui::test_tree;

DecodedShot shown_shot(std::uint32_t w, std::uint32_t h, float scale) {
  auto image = kivra::pixels::Pixels::new_();
  image->set(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 90));
  return DecodedShot{image->frame().rgba, w, h, scale, image};
}

EditorState loaded_shot(std::uint32_t w, std::uint32_t h, float scale, Point area) {
  EditorState s;
  load_shot(s, shown_shot(w, h, scale), area);
  return s;
}

TEST(ScreenshotEditorView, TheShotFitsTheAreaAndThePanelIsCentredWithItsLeastWidth) {
  struct Case {
    std::uint32_t w, h;
    float s;
    Point area;
    float shown_w, shown_h, panel_w, panel_h;
    Point panel;
  };
  for (const Case c : {Case{400, 300, 2, {1440, 900}, 200, 150, 560, 206, {440, 347}},
                       Case{4000, 3000, 1, {1440, 900}, 997, 748, 1013, 804, {213.5F, 48}},
                       Case{400, 300, 1, {500, 300}, 197, 148, 560, 204, {0, 48}}}) {
    const Layout l = layout(loaded_shot(c.w, c.h, c.s, c.area));
    EXPECT_EQ(l.shown_width, c.shown_w) << c.w;
    EXPECT_EQ(l.shown_height, c.shown_h) << c.w;
    EXPECT_EQ(l.panel_width, c.panel_w) << c.w;
    EXPECT_EQ(l.panel_height, c.panel_h) << c.w;
    EXPECT_EQ(l.panel, c.panel) << c.w;
  }
}

struct ShownEditor {
  kivra::testing::Harness<EditorState> harness;
  explicit ShownEditor(EditorState s) : harness(std::move(s), [](EditorState& st) { return view(st); }, 1440, 900) {}
  EditorState& state() { return harness.state(); }
  template <class F>
  void with_tx(F f) {
    harness.with_tx(f);
  }
};

TEST(ScreenshotEditorView, TheShotElementIsShownAtItsZoomUnderTheToolbar) {
  ShownEditor editor(loaded_shot(400, 300, 2, {1440, 900}));
  editor.harness.advance(1.0);
  auto& r = editor.harness.runtime();
  const auto shot = r.find_keyed("panel/shot");
  ASSERT_TRUE(shot);
  const auto& box = r.layout().layouts[*shot].absolute;
  EXPECT_FLOAT_EQ(box.x1 - box.x0, 200);
  EXPECT_FLOAT_EQ(box.y1 - box.y0, 150);
  EXPECT_FLOAT_EQ(box.x0, 440 + 180);
  EXPECT_FLOAT_EQ(box.y0, 347 + 48);
  // Closed, the window shows nothing but its root.
  editor.state().open = false;
  editor.harness.runtime().run_with_tx([](kivra::states::States&, Tx&) { return true; });
  editor.harness.advance(1.0);
  EXPECT_FALSE(r.find_keyed("panel/shot"));
}

TEST(ScreenshotEditorView, DraggingOnTheShotDrawsInShotPixelsAndThePanelStopsAtTheEdges) {
  ShownEditor editor(loaded_shot(400, 300, 2, {1440, 900}));
  editor.state().tool = Tool::Box;
  const auto at = [](std::uint8_t phase, float x, float y) {
    kivra::el::Drag d;
    d.phase = phase;
    d.x = x;
    d.y = y;
    return d;
  };
  editor.with_tx([&](EditorState& s, Tx& tx) { drag_shot(s, at(0, 5, 20), tx, 0.5F); });
  editor.with_tx([&](EditorState& s, Tx& tx) { drag_shot(s, at(1, 25, 40), tx, 0.5F); });
  editor.with_tx([&](EditorState& s, Tx& tx) { drag_shot(s, at(2, 25, 40), tx, 0.5F); });
  ASSERT_EQ(editor.state().marks.size(), 1U);
  EXPECT_EQ(std::get<marks::Box>(editor.state().marks[0]), (marks::Box{{10, 40}, {50, 80}}));
  editor.harness.advance(1.0 / 60);
  EXPECT_TRUE(editor.harness.runtime().find_keyed("panel/shot/mark-0"));

  kivra::el::Drag d;
  editor.with_tx([&](EditorState& s, Tx& tx) { drag_panel(s, d, tx); });
  EXPECT_EQ(editor.state().panel_anchor, (Point{440, 347}));
  d.phase = kivra::el::Drag::Move;
  d.dx = 10000;
  d.dy = -10000;
  editor.with_tx([&](EditorState& s, Tx& tx) { drag_panel(s, d, tx); });
  EXPECT_TRUE(editor.state().panel_moved);
  EXPECT_EQ(editor.state().panel_position, (Point{880, 0}));
}

TEST(ScreenshotEditorView, ChoosingAToolCommitsTheTypedText) {
  EditorState s = loaded_shot(400, 300, 2, {1440, 900});
  s.tool = Tool::Text;
  s.draft_text = EditorState::DraftText{{4, 4}, "label"};
  choose_tool(s, Tool::Crop);
  EXPECT_EQ(s.tool, Tool::Crop);
  EXPECT_FALSE(s.draft_text);
  EXPECT_EQ(s.marks.size(), 1U);
}

// A tool button of the built view finishes the mark being drawn, keeping it only when it is
// visible, and then chooses its tool; "Close" pressed twice starts one closing, as a transition,
// with one wake-up after 0.3 s.
TEST(ScreenshotEditorView, AToolPressKeepsOnlyAVisiblePendingMarkAndCloseClosesOnce) {
  struct Case {
    const char* name;
    std::optional<marks::ShotMark> pending;
    std::size_t kept;
  };
  const Case cases[] = {
      {"a visible box", marks::Box{{10, 10}, {60, 50}}, 1},
      {"a box too small to mean", marks::Box{{10, 10}, {11, 11}}, 0},
      {"nothing pending", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorState s = loaded_shot(400, 300, 1, {1440, 900});
    s.tool = Tool::Box;
    s.draft_mark = c.pending;
    const kivra::el::El built = view(s);
    const auto* arrow = test_tree::find(built, "tool-Arrow");
    ASSERT_TRUE(arrow && arrow->handlers && arrow->handlers->on_press);
    kivra::states::States states(s);
    Tx tx;
    (*arrow->handlers->on_press)(states, tx);
    EXPECT_EQ(s.tool, Tool::Arrow);
    EXPECT_FALSE(s.draft_mark);
    EXPECT_EQ(s.marks.size(), c.kept);
  }

  EditorState s = loaded_shot(400, 300, 1, {1440, 900});
  s.now = 7;
  const kivra::el::El built = view(s);
  const auto* close = test_tree::find(built, "close");
  ASSERT_TRUE(close && close->handlers && close->handlers->on_press);
  kivra::states::States states(s);
  Tx tx;
  tx.instant = true;
  (*close->handlers->on_press)(states, tx);
  (*close->handlers->on_press)(states, tx);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.close_requested_at, 7.0);
  EXPECT_FALSE(tx.instant);
  EXPECT_EQ(tx.wake_list(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(300)});
}

TEST(ScreenshotEditorView, WithReducedMotionThePanelOnlyFades) {
  const auto normal = panel_transition(false);
  EXPECT_EQ(normal.enter_pose.opacity, 0);
  EXPECT_FLOAT_EQ(normal.enter_pose.scale, 0.96F);
  EXPECT_FLOAT_EQ(normal.enter.duration, 0.3F);
  EXPECT_FLOAT_EQ(normal.exit.duration, 0.22F);
  const auto reduced = panel_transition(true);
  EXPECT_EQ(reduced.enter_pose.opacity, 0);
  EXPECT_EQ(reduced.enter_pose.scale, 1);
  EXPECT_EQ(reduced.exit_pose.scale, 1);
  EXPECT_FLOAT_EQ(reduced.enter.duration, 0.16F);
  EXPECT_FLOAT_EQ(reduced.exit.duration, 0.16F);
}

}  // namespace
