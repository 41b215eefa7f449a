// Paths and shapes: curve flattening, the subpath rules, the builders' refusals, trimming,
// overlap and ear clipping.

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/el/shape.hpp"

namespace kivra::shape {
namespace {

const color::Color kInk{1, 1, 1, 1};

TEST(ShapePath, CurvesFlattenByTheirControlPolygonsLength) {
  struct Case {
    Point control;
    Point end;
    std::size_t appended;
  };
  const Case cases[] = {
      {{0, 0}, {0.1F, 0}, 1},          // 0.1 long: one step, the end
      {{500, 0}, {1000, 0}, 50},       // 1,000 long: ceil(sqrt(10,000) × 0.5)
      {{1e7F, 0}, {2e7F, 0}, 256},     // very long: at most 256
  };
  for (const Case& c : cases) {
    const Path path = Path{}.move_to({0, 0}).quad_to(c.control, c.end);
    ASSERT_EQ(path.subpaths.size(), 1U);
    EXPECT_EQ(path.subpaths[0].points.size(), 1 + c.appended) << c.end[0];
    EXPECT_EQ(path.subpaths[0].points.back(), c.end);
  }
  const Path cubic = Path{}.cubic_to({0, 100}, {100, 100}, {100, 0});
  EXPECT_EQ(cubic.subpaths[0].points.front(), (Point{0, 0}));
  EXPECT_NEAR(cubic.subpaths[0].points[cubic.subpaths[0].points.size() / 2][1], 75.0F, 2.0F);
}

TEST(ShapePath, ARoundedRectangleIsOneClosedOutlineFromTheTopEdgesStart) {
  const Path round = rounded_rect_path(10, 20, 100, 50, 8);
  ASSERT_EQ(round.subpaths.size(), 1U);
  const Subpath& outline = round.subpaths[0];
  EXPECT_TRUE(outline.closed);
  EXPECT_EQ(outline.points.front(), (Point{18, 20}));
  EXPECT_EQ(outline.points.back(), (Point{18, 20}));
  // Every point lies inside the rectangle, and each corner's arc ends on the next edge.
  for (const Point& p : outline.points) {
    EXPECT_GE(p[0], 10.0F);
    EXPECT_LE(p[0], 110.0F);
    EXPECT_GE(p[1], 20.0F);
    EXPECT_LE(p[1], 70.0F);
  }
  EXPECT_NE(std::ranges::find(outline.points, Point{110, 28}), outline.points.end());
  EXPECT_NE(std::ranges::find(outline.points, Point{10, 62}), outline.points.end());

  // Radius 0: the corners' curves collapse onto the corners, a plain rectangle.
  const Path square = rounded_rect_path(0, 0, 4, 2, 0);
  for (const Point& p : square.subpaths[0].points) {
    EXPECT_TRUE(p[0] == 0 || p[0] == 4 || p[1] == 0 || p[1] == 2) << p[0] << "," << p[1];
  }
  EXPECT_EQ(square.subpaths[0].points.front(), (Point{0, 0}));
}

TEST(ShapePath, SubpathsStartWhereTheLastEnded) {
  EXPECT_EQ(Path{}.line_to({3, 4}).subpaths, (std::vector<Subpath>{{{{0, 0}, {3, 4}}, false}}));
  EXPECT_EQ(Path{}.move_to({1, 1}).move_to({2, 2}).subpaths, (std::vector<Subpath>{{{{2, 2}}, false}}));
  const Path after = Path{}.move_to({0, 0}).line_to({1, 0}).line_to({1, 1}).close().line_to({5, 5});
  ASSERT_EQ(after.subpaths.size(), 2U);
  EXPECT_TRUE(after.subpaths[0].closed);
  EXPECT_EQ(after.subpaths[1], (Subpath{{{1, 1}, {5, 5}}, false}));
  EXPECT_TRUE(Path{}.close().subpaths.empty());
}

TEST(ShapeBuild, BuildersSkipWhatCannotBeDrawn) {
  EXPECT_TRUE(Shape{}.line({0, 0}, {1, 1}, false, kInk, 0).ops.empty());
  EXPECT_TRUE(Shape{}.line({0, 0}, {1, 1}, false, kInk, std::nanf("")).ops.empty());
  const Path two = Path{}.move_to({0, 0}).line_to({1, 0}).move_to({5, 5});
  const Shape filled = Shape{}.fill_path(two, kInk);
  EXPECT_TRUE(filled.ops.empty()) << "a two-point subpath has no inside";
  const Shape stroked = Shape{}.stroke_path(two, true, kInk, 2);
  ASSERT_EQ(stroked.ops.size(), 1U) << "the one-point subpath is skipped";
  EXPECT_TRUE(stroked.ops[0].round_caps);
}

Shape unit_square() {
  return Shape{}.stroke_path(Path{}.move_to({0, 0}).line_to({1, 0}).line_to({1, 1}).line_to({0, 1}).close(), false, kInk, 1);
}

TEST(ShapeTrim, TrimmingKeepsTheStrokeLengthBetweenTwoFractions) {
  const Shape drawn = Shape{}.line({0, 0}, {10, 0}, false, kInk, 1).drawn(0.5F);
  ASSERT_EQ(drawn.ops.size(), 1U);
  EXPECT_EQ(drawn.ops[0].points, (std::vector<Point>{{0, 0}, {5, 0}}));

  const Shape middle = unit_square().trimmed(0.25F, 0.75F);
  ASSERT_EQ(middle.ops.size(), 1U);
  EXPECT_EQ(middle.ops[0].points, (std::vector<Point>{{1, 0}, {1, 1}, {0, 1}}));
  EXPECT_FALSE(middle.ops[0].closed);

  EXPECT_TRUE(unit_square().trimmed(0.6F, 0.4F).ops.empty());
  EXPECT_EQ(unit_square().trimmed(0, 1).ops.size(), 1U);
  EXPECT_TRUE(unit_square().trimmed(0, 1).ops[0].closed) << "the whole shape is kept as it is";

  const Path triangle = Path{}.move_to({0, 0}).line_to({4, 0}).line_to({0, 4}).close();
  const Shape fills = Shape{}.fill_path(triangle, kInk);
  const Shape half = fills.trimmed(0, 0.5F);
  ASSERT_EQ(half.ops.size(), 1U);
  EXPECT_FLOAT_EQ(half.ops[0].colour.a, 0.5F);
  EXPECT_TRUE(fills.trimmed(0, 0).ops.empty());
  EXPECT_EQ(fills.trimmed(0.9F, 0.5F).ops.size(), 1U) << "fills follow the end alone";

  // A fill after 20 units of stroke fades in over the last 8 of them.
  const Shape after = Shape{}.line({0, 0}, {20, 0}, false, kInk, 1).fill_path(triangle, kInk);
  const Shape early = after.trimmed(0, 0.5F);
  EXPECT_EQ(early.ops.size(), 1U) << "its fill not yet";
  const Shape late = after.trimmed(0, 16.0F / 20);
  ASSERT_EQ(late.ops.size(), 2U);
  EXPECT_FLOAT_EQ(late.ops[1].colour.a, 0.5F);

  // The older polyline form trims as its stroke.
  Shape old;
  old.points = {{0, 0}, {10, 0}};
  old.stroke = kInk;
  old.stroke_width = 1;
  EXPECT_EQ(old.drawn(0.3F).ops.at(0).points.back(), (Point{3, 0}));
}

TEST(ShapeTrim, OverlapsCountsTheDrawnPieces) {
  const Path triangle = Path{}.move_to({0, 0}).line_to({4, 0}).line_to({0, 4}).close();
  EXPECT_FALSE(Shape{}.overlaps());
  EXPECT_FALSE(Shape{}.fill_path(triangle, kInk).overlaps());
  EXPECT_FALSE(Shape{}.line({0, 0}, {1, 0}, false, kInk, 1).overlaps());
  EXPECT_TRUE(Shape{}.fill_path(triangle, kInk).line({0, 0}, {1, 0}, false, kInk, 1).overlaps());
  EXPECT_TRUE(Shape{}.stroke_path(Path{}.line_to({1, 0}).line_to({1, 1}), false, kInk, 1).overlaps());
}

TEST(ShapeTriangulate, EarsThenAFanWhenNoneIsFound) {
  EXPECT_EQ(triangulate({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), (std::vector<Triangle>{{{3, 0, 1}, 3}, {{1, 2, 3}, 3}}));
  EXPECT_TRUE(triangulate({{0, 0}, {1, 0}}).empty());
  EXPECT_EQ(triangulate({{0, 0}, {1, 0}, {0, 1}}), (std::vector<Triangle>{{{0, 1, 2}, 7}}));

  // A collinear point in the middle of the bottom edge is part of an ear.
  const auto collinear = triangulate({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}});
  ASSERT_EQ(collinear.size(), 3U);
  EXPECT_EQ(collinear[0].index, (std::array<std::uint32_t, 3>{4, 0, 1}));

  // A square traced twice: every corner's triangle holds a copy of a corner, so no ear is ever
  // found, and the outline ends in a fan from the first index.
  const auto fan = triangulate({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}});
  ASSERT_EQ(fan.size(), 6U);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(fan[i].index, (std::array<std::uint32_t, 3>{0, i + 1, i + 2}));
  EXPECT_EQ(fan[0].mask, 3U);
}

}  // namespace
}  // namespace kivra::shape
