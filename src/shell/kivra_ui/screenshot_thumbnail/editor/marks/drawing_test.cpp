#include "kivra_ui/screenshot_thumbnail/editor/marks/drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/testing/harness.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using marks::MarkSegment;

float length(const MarkSegment& s) { return std::hypot(s.to.x - s.from.x, s.to.y - s.from.y); }

TEST(ScreenshotMarkDrawing, ArrowHeadsAreHalfAShortArrowAndSixteenTimesTheScaleAtMost) {
  struct Case {
    float length, s, head;
  };
  for (const Case c : {Case{10, 1, 5}, Case{100, 1, 16}, Case{100, 2, 32}, Case{0, 1, 0}}) {
    const auto lines = marks::segments(marks::Arrow{{20, 30}, {20 + c.length, 30}}, c.s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FLOAT_EQ(length(lines[0]), c.length);
    for (int i : {1, 2}) {
      EXPECT_NEAR(length(lines[i]), c.head, 1e-4) << c.length << " at " << c.s;
      EXPECT_EQ(lines[i].from, (Point{20 + c.length, 30})) << "the head lines leave the tip";
      EXPECT_FLOAT_EQ(lines[i].width, 4 * c.s);
    }
    if (c.length > 0) {
      // Backwards from the tip, half a radian to either side.
      EXPECT_NEAR(lines[1].to.x, 20 + c.length - c.head * std::cos(0.5f), 1e-3);
      EXPECT_NEAR(std::fabs(lines[1].to.y - 30), c.head * std::sin(0.5f), 1e-3);
      EXPECT_NEAR(lines[1].to.y - 30, -(lines[2].to.y - 30), 1e-4);
    }
  }
}

TEST(ScreenshotMarkDrawing, ABoxDrawsTheSameEdgesFromEitherPairOfCorners) {
  const auto a = marks::segments(marks::Box{{50, 40}, {10, 80}}, 1);
  const auto b = marks::segments(marks::Box{{10, 40}, {50, 80}}, 1);
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], (MarkSegment{{10, 40}, {50, 40}, 4}));
  EXPECT_EQ(a[2], (MarkSegment{{50, 80}, {10, 80}, 4}));
  EXPECT_TRUE(marks::segments(marks::Text{"a", {1, 2}}, 1).empty());
}

TEST(ScreenshotMarkDrawing, OnePenPointIsADotAndAStrokesWidthsStayInTheirRange) {
  const auto dot = marks::segments(marks::Pen{{{30, 40}}}, 2);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_NEAR(dot[0].from.x, 30, 1e-3);
  EXPECT_NEAR(dot[0].from.y, 40, 1e-3);
  EXPECT_EQ(dot[0].from, dot[0].to);
  EXPECT_GE(dot[0].width, 0.55f * 4.5f * 2 - 1e-4);
  EXPECT_LE(dot[0].width, 1.15f * 4.5f * 2 + 1e-4);

  std::vector<Point> points;
  for (int i = 0; i < 30; ++i) points.push_back({10.0f + static_cast<float>(i * i), 50});
  const auto stroke = marks::segments(marks::Pen{points}, 1);
  ASSERT_GE(stroke.size(), 2u);
  for (const auto& s : stroke) {
    EXPECT_GE(s.width, 0.55f * 4.5f - 1e-4);
    EXPECT_LE(s.width, 1.15f * 4.5f + 1e-4);
  }
  // The mean of the two ends' widths.
  const std::vector<marvex_capture::sketch::ValuePoint> smoothed = {{0, 0, 0.2f}, {10, 0, 2.0f}, {20, 0, 1.0f}};
  const auto pen = marks::pen_segments(smoothed, 2);
  ASSERT_EQ(pen.size(), 2u);
  EXPECT_FLOAT_EQ(pen[0].width, (0.55f + 1.15f) * 4.5f);
  EXPECT_EQ(pen[0].to, (Point{20, 0}));
  EXPECT_TRUE(marks::pen_segments(std::span(smoothed).first(1), 2).empty());
}

TEST(ScreenshotMarkDrawing, TheCanvasCoversItsLinesAtTheZoomWithHalfTheWidestLineAndOneMore) {
  struct Scene {
    float zoom;
  };
  kivra::testing::Harness<Scene> harness(Scene{0.5f}, [](Scene& s) {
    auto mark = marks::mark_element(marks::Box{{100, 60}, {300, 200}}, s.zoom, 2);
    return kivra::el::group().size(400, 300).child(std::move(*mark).key("mark"));
  });
  harness.advance(1.0 / 60);
  auto& r = harness.runtime();
  const auto node = r.find_keyed("mark");
  ASSERT_TRUE(node);
  const auto frame = r.layout().layouts[*node].absolute;
  // At zoom 0.5 and s = 2 the lines are 4 wide: 2 + 1 beyond the corners (50, 30)–(150, 100).
  EXPECT_FLOAT_EQ(frame.x0, 47);
  EXPECT_FLOAT_EQ(frame.y0, 27);
  EXPECT_FLOAT_EQ(frame.x1, 153);
  EXPECT_FLOAT_EQ(frame.y1, 103);

  const std::vector<MarkSegment> none;
  EXPECT_FALSE(marks::segments_canvas(none, marks::mark_colour(), 1, 1));
}

TEST(ScreenshotMarkDrawing, TextIsBoldAtTwentyTwoPointsOfTheShotWithALineOfOnePointTwo) {
  const auto font = marks::mark_text_font(2, 1);
  EXPECT_FLOAT_EQ(font.size, 44);
  EXPECT_FLOAT_EQ(font.weight, 700);
  EXPECT_FLOAT_EQ(font.line_height, 52.8f);
  EXPECT_FLOAT_EQ(marks::mark_text_font(2, 0.5f).size, 22);
  EXPECT_EQ(marks::mark_colour(), *kivra::color::hex("#ff3b30"));
  EXPECT_TRUE(marks::mark_element(marks::Text{" a ", {5, 6}}, 1, 1));
}

}  // namespace
