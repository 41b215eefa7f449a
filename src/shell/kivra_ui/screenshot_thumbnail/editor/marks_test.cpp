#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor::marks;

TEST(ScreenshotMarks, OnlyMarksBigEnoughAreKept) {
  struct Row {
    const char* name;
    Mark mark;
    float scale;
    bool kept;
  } rows[] = {
      {"text", Text{{1, 1}, "Look"}, 1, true},
      {"blank text", Text{{1, 1}, " \t\n"}, 1, false},
      {"line of four points", Line{{0, 0}, {4, 0}}, 1, true},
      {"line too short at scale two", Line{{0, 0}, {4, 0}}, 2, false},
      {"diagonal arrow", Arrow{{0, 0}, {3, 3}}, 1, true},
      {"a click is no arrow", Arrow{{5, 5}, {5, 5}}, 1, false},
      {"box", Box{{10, 10}, {6, 14}}, 1, true},
      {"flat box", Box{{0, 0}, {40, 3}}, 1, false},
  };
  for (const auto& row : rows) EXPECT_EQ(keep_if_visible(row.mark, row.scale).has_value(), row.kept) << row.name;
}

TEST(ScreenshotMarks, CommittingTakesThePendingMark) {
  EditorState state;
  commit_pending_mark(state);
  EXPECT_TRUE(state.marks.empty());
  state.pending = Line{{0, 0}, {6, 0}};
  state.scale = 2.0f;  // six points are too short on this display
  commit_pending_mark(state);
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_TRUE(state.marks.empty());
  state.pending = Line{{0, 0}, {6, 0}};
  state.scale.reset();  // no scale known: 1
  commit_pending_mark(state);
  ASSERT_EQ(state.marks.size(), 1u);
  EXPECT_EQ(state.marks[0], Mark(Line{{0, 0}, {6, 0}}));
}

}  // namespace
