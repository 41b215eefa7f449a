#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor::marks;

EditorState editor_on_shot(std::uint32_t width, std::uint32_t height, float scale, Tool tool) {
  EditorState state;
  state.shot = DecodedShot{nullptr, width, height, scale};
  state.open = true;
  state.tool = tool;
  return state;
}

TEST(ScreenshotMarks, OnlyMarksBigEnoughAreKept) {
  struct Row {
    const char* name;
    ShotMark mark;
    float scale;
    bool kept;
  } rows[] = {
      {"text", Text{"Look", {1, 1}}, 1, true},
      {"blank text", Text{" \t\n", {1, 1}}, 1, false},
      {"Unicode spaces only", Text{"\u00a0\u3000 ", {1, 1}}, 1, false},
      {"one-point pen", Pen{{{3, 3}}}, 2, true},
      {"pen without points", Pen{}, 1, false},
      {"arrow of 3.9 s", Arrow{{0, 0}, {7.8f, 0}}, 2, false},
      {"arrow of 4 s", Arrow{{0, 0}, {8, 0}}, 2, true},
      {"diagonal arrow", Arrow{{0, 0}, {3, 3}}, 1, true},
      {"a click is no arrow", Arrow{{5, 5}, {5, 5}}, 1, false},
      {"box with corners in any order", Box{{10, 10}, {6, 14}}, 1, true},
      {"box 100 x 3", Box{{0, 0}, {100, 3}}, 1, false},
      {"box too small at scale two", Box{{0, 0}, {7, 40}}, 2, false},
  };
  for (const auto& row : rows) EXPECT_EQ(keep_if_visible(row.mark, row.scale).has_value(), row.kept) << row.name;
  // A kept text keeps its surrounding spaces.
  EXPECT_EQ(keep_if_visible(Text{" a ", {0, 0}}, 1), std::optional<ShotMark>(Text{" a ", {0, 0}}));
}

TEST(ScreenshotMarks, PenArrowAndBoxAreDraggedOutAndCommittedOnRelease) {
  auto state = editor_on_shot(400, 300, 2, Tool::Pen);
  pointer(state, 0, {120, 60});
  pointer(state, 2, {120, 60});  // a click
  ASSERT_EQ(state.marks.size(), 1u);
  EXPECT_EQ(state.marks[0], ShotMark(Pen{{{120, 60}}}));

  // Every move adds a point; outside the shot it lies on the edge.
  pointer(state, 0, {10, 10});
  pointer(state, 1, {-5, 20});
  pointer(state, 1, {500, 400});
  pointer(state, 2, {500, 400});
  ASSERT_EQ(state.marks.size(), 2u);
  EXPECT_EQ(state.marks[1], ShotMark(Pen{{{10, 10}, {0, 20}, {400, 300}}}));
  EXPECT_FALSE(state.draft_mark.has_value());

  state.tool = Tool::Box;
  pointer(state, 0, {50, 40});
  pointer(state, 1, {10, 80});
  state.tool = Tool::Arrow;  // another tool mid-drag leaves the drag alone
  pointer(state, 2, {10, 80});
  ASSERT_EQ(state.marks.size(), 3u);
  EXPECT_EQ(state.marks[2], ShotMark(Box{{50, 40}, {10, 80}}));

  pointer(state, 0, {5, 5});
  pointer(state, 2, {5, 5});  // a click with the arrow makes no mark
  EXPECT_EQ(state.marks.size(), 3u);

  // A move or release without a press changes nothing; nothing happens without a shot.
  pointer(state, 1, {30, 30});
  pointer(state, 2, {30, 30});
  EXPECT_EQ(state.marks.size(), 3u);
  EditorState empty;
  pointer(empty, 0, {1, 1});
  pointer(empty, 2, {1, 1});
  EXPECT_TRUE(empty.marks.empty());
}

TEST(ScreenshotMarks, TextIsStartedHalfALineAboveThePressAndCommittedByTheNext) {
  auto state = editor_on_shot(400, 300, 2, Tool::Text);
  pointer(state, 0, {100, 100});
  ASSERT_TRUE(state.draft_text.has_value());
  EXPECT_FLOAT_EQ(state.draft_text->at.y, 100 - 22 * 2 * 1.2f * 0.5f);
  pointer(state, 0, {200, 200});  // no typing: the first leaves no mark
  EXPECT_TRUE(state.marks.empty());
  state.draft_text->text = "Here";
  pointer(state, 1, {0, 0});  // moves and releases are ignored
  pointer(state, 2, {0, 0});
  EXPECT_EQ(state.draft_text->text, "Here");
  commit_draft_text(state);
  EXPECT_FALSE(state.draft_text.has_value());
  ASSERT_EQ(state.marks.size(), 1u);
  EXPECT_EQ(std::get<Text>(state.marks[0]).text, "Here");
}

TEST(ScreenshotMarks, CropIsClampedRoundedAndClearedByAShortDrag) {
  struct Row {
    const char* name;
    Point from, to;
    float scale;
    std::optional<Rect> crop;
  } rows[] = {
      {"dragged", {100, 50}, {300, 150}, 1, Rect{100, 50, 200, 100}},
      {"backwards and rounded", {300.4f, 150.5f}, {99.6f, 49.5f}, 1, Rect{100, 50, 200, 101}},
      {"partly outside", {-20, 250}, {50, 400}, 1, Rect{0, 250, 50, 50}},
      {"NaN is the edge at 0", {std::numeric_limits<float>::quiet_NaN(), 10}, {20, 30}, 1, Rect{0, 10, 20, 20}},
      {"3 pixels at scale 1 remove it", {10, 10}, {13, 100}, 1, std::nullopt},
      {"7 pixels at scale 2 remove it", {10, 10}, {100, 17}, 2, std::nullopt},
  };
  for (const auto& row : rows) {
    auto state = editor_on_shot(400, 300, row.scale, Tool::Crop);
    state.crop = Rect{1, 1, 50, 50};
    pointer(state, 0, row.from);
    pointer(state, 1, row.to);
    pointer(state, 2, row.to);
    EXPECT_EQ(state.crop, row.crop) << row.name;
    EXPECT_FALSE(state.crop_drag.has_value()) << row.name;
  }
  auto state = editor_on_shot(400, 300, 1, Tool::Crop);
  state.crop = Rect{1, 1, 50, 50};
  pointer(state, 2, {5, 5});  // a release without a drag changes nothing
  EXPECT_EQ(state.crop, (Rect{1, 1, 50, 50}));
}

TEST(ScreenshotMarks, UndoTakesTheDraftTextThenTheNewestMarkThenTheCrop) {
  auto state = editor_on_shot(400, 300, 1, Tool::Pen);
  state.crop = Rect{0, 0, 100, 100};
  state.marks = {Pen{{{1, 1}}}, Arrow{{0, 0}, {50, 0}}};
  state.draft_text = EditorState::DraftText{{5, 5}, ""};
  state.draft_mark = Pen{{{9, 9}}};
  undo(state);
  EXPECT_FALSE(state.draft_text.has_value());
  EXPECT_EQ(state.marks.size(), 2u);
  undo(state);
  ASSERT_EQ(state.marks.size(), 1u);
  EXPECT_EQ(state.marks[0], ShotMark(Pen{{{1, 1}}}));
  undo(state);
  EXPECT_TRUE(state.marks.empty());
  EXPECT_TRUE(state.crop.has_value());
  undo(state);
  EXPECT_FALSE(state.crop.has_value());
  undo(state);  // nothing left: nothing changes
  EXPECT_TRUE(state.draft_mark.has_value());  // a mark being dragged is not undone
}

TEST(ScreenshotMarks, CloseIsAskedOnceWhileOpen) {
  auto state = editor_on_shot(10, 10, 1, Tool::Pen);
  state.now = 12.5;
  EXPECT_TRUE(request_close(state));
  EXPECT_FALSE(state.open);
  EXPECT_EQ(state.close_requested_at, 12.5);
  state.now = 13;
  EXPECT_FALSE(request_close(state));
  EXPECT_EQ(state.close_requested_at, 12.5);
}

TEST(ScreenshotMarks, CommittingTakesTheDraggedMarkAtTheShotsScale) {
  EditorState state;
  finish_pending_mark(state);
  EXPECT_TRUE(state.marks.empty());
  state.draft_mark = Arrow{{0, 0}, {6, 0}};
  state.shot = DecodedShot{nullptr, 100, 100, 2};  // six pixels are too short at scale 2
  finish_pending_mark(state);
  EXPECT_FALSE(state.draft_mark.has_value());
  EXPECT_TRUE(state.marks.empty());
  state.draft_mark = Arrow{{0, 0}, {6, 0}};
  state.shot.reset();  // no shot: scale 1
  finish_pending_mark(state);
  ASSERT_EQ(state.marks.size(), 1u);
}

}  // namespace
