#include <gtest/gtest.h>

#include <bit>

#include "kivra/text/text_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/text/links.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/paint/shape_paint.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using render::Vec4;
using testing::Harness;
using testing::Recording;

shape::Shape content_polyline(std::size_t points, bool closed) {
  shape::Shape s;
  for (std::size_t i = 0; i < points; ++i) s.points.push_back({static_cast<float>(i * 10), static_cast<float>(i % 2) * 10});
  s.closed = closed;
  s.stroke = color::Color{1, 1, 1, 1};
  s.stroke_width = 2;
  return s;
}

TEST(ShapePaint, StrokesGiveOneSegmentPerEdgeAndInvisiblePathsNone) {
  struct Case {
    const char* what;
    std::size_t points;
    bool closed;
    float opacity;
    std::size_t records;
  };
  const Case cases[] = {
      {"closed, 3 points", 3, true, 1, 3},    {"open, 3 points", 3, false, 1, 2}, {"one point", 1, false, 1, 0},
      {"no point", 0, true, 1, 0},           {"alpha times opacity 0.0005", 3, true, 0.0005F, 0},
      {"just above the threshold", 3, true, 0.0006F, 3},
  };
  for (const Case& c : cases) {
    std::vector<render::Instance> out;
    shape_paint::push_shape(out, content_polyline(c.points, c.closed), {5, 6, 2, 2}, false, render::kNoClip, {}, 2, c.opacity);
    EXPECT_EQ(out.size(), c.records) << c.what;
  }
  std::vector<render::Instance> out;
  shape_paint::push_shape(out, content_polyline(2, false), {5, 6, 2, 2}, false, render::kNoClip, {}, 3, 1);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].radii, (Vec4{5, 6, 25, 26})) << "points scaled and moved to the origin";
  EXPECT_EQ(out[0].params, (Vec4{3, 5, 0, 1})) << "half of width 2 at stroke scale 3";
  EXPECT_EQ(out[0].rect, (Vec4{1, 2, 28, 28})) << "padded by the half width and one pixel";
  shape::Shape round = content_polyline(2, false);
  round.round_caps = true;
  out.clear();
  shape_paint::push_shape(out, round, {5, 6, 2, 2}, false, render::kNoClip, {}, 3, 1);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].params, (Vec4{3, 5, 1, 1})) << "round ends";

  shape::Shape fill;
  fill.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  fill.fill = color::Color{1, 0, 0, 1};
  out.clear();
  shape_paint::push_shape(out, fill, {0, 0, 1, 1}, false, render::kNoClip, {}, 1, 1);
  ASSERT_EQ(out.size(), 2U) << "a square is two triangles";
  for (const render::Instance& t : out) EXPECT_EQ(t.kind(), 6.0F);
  int outline_edges = 0;
  for (const render::Instance& t : out) outline_edges += std::popcount(static_cast<unsigned>(t.params[0]));
  EXPECT_EQ(outline_edges, 4) << "the four sides are marked, the diagonal is not";
}

TEST(ShapePaint, APathsFillsAndStrokesDrawInOrderAndDrawOnByStrokeLength) {
  const color::Color red{1, 0, 0, 1};
  const auto square = shape::Path{}.move_to({0, 0}).line_to({10, 0}).line_to({10, 10}).line_to({0, 10}).close();
  const shape::Shape shape = shape::Shape{}.fill_path(square, red).stroke_path(square, true, red, 2);
  std::vector<render::Instance> out;
  shape_paint::push_shape(out, shape, {0, 0, 1, 1}, false, render::kNoClip, {}, 1, 1);
  ASSERT_EQ(out.size(), 6U) << "two triangles, then four segments";
  EXPECT_EQ(out[0].kind(), 6.0F);
  EXPECT_EQ(out[2].kind(), 5.0F);
  EXPECT_EQ(out[2].params[2], 1.0F) << "round caps";

  // Half of its 40 units of outline: the fill, ahead of every stroke, whole, and two sides.
  const auto partial = shape_paint::drawn(shape, 0.5F);
  ASSERT_TRUE(partial.has_value());
  out.clear();
  shape_paint::push_shape(out, *partial, {0, 0, 1, 1}, false, render::kNoClip, {}, 1, 1);
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(out[3].radii, (Vec4{10, 0, 10, 10}));
}

// A canvas bound to a live trim shows the part between its two fractions, and a shape with a
// view size fills the canvas's box.
TEST(ContentPaint, ACanvasShowsItsLiveTrimAndAViewSizeFillsItsBox) {
  struct Canvases {};
  const auto trim = live::Live<std::array<float, 2>>::new_({0.25F, 0.75F});
  const auto line = std::make_shared<const shape::Shape>(shape::Shape{}.line({0, 0}, {100, 0}, false, {1, 1, 1, 1}, 2));
  shape::Shape small = shape::Shape{}.line({0, 5}, {10, 5}, false, {1, 1, 1, 1}, 2);
  small.view = std::array<float, 2>{10, 10};
  const auto viewed = std::make_shared<const shape::Shape>(std::move(small));
  Harness<Canvases> h(Canvases{}, [&](Canvases&) {
    return el::group().column().child(el::canvas(line).key("trimmed").size(100, 10).bind_live(
        live::Bound{std::nullopt, trim.source(), std::nullopt, std::nullopt, live::Target::Trim}))
        .child(el::canvas(viewed).key("viewed").size(40, 20));
  }, 200, 100);
  h.advance(1.0 / 60);
  h.advance(1.0 / 60);
  std::vector<render::Instance> strokes;
  for (const render::Instance& d : h.runtime().draw_list()) {
    if (d.kind() == 5.0F) strokes.push_back(d);
  }
  ASSERT_EQ(strokes.size(), 2U);
  EXPECT_EQ(strokes[0].radii, (Vec4{25, 0, 75, 0})) << "from a quarter to three quarters of the line";
  EXPECT_EQ(strokes[1].radii, (Vec4{0, 20, 40, 20})) << "10 × 10 view units over the 40 × 20 box";
}

TEST(ContentPaint, ShapesDrawOnAndImagesKeepToWholeTexelsAtZoomOne) {
  const shape::Shape line = content_polyline(3, false);
  EXPECT_FALSE(shape_paint::drawn(line, 1.0F)) << "drawn to 1.0: the shape itself";
  const auto part = shape_paint::drawn(line, 0.999F);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->points.size(), 3U);
  EXPECT_LT(part->points.back()[0], 20.0F);

  struct Weight {
    float zoom;
    bool fitted;
    float weight;
  };
  for (const Weight w : {Weight{1.0F, false, 1}, Weight{1.03125F, false, 0}, Weight{0.96875F, false, 0},
                         Weight{1.2F, false, 0}, Weight{1.015625F, false, 0.5F}, Weight{1.0F, true, 0}}) {
    EXPECT_FLOAT_EQ(content::pixel_exact_weight(w.fitted, w.zoom), w.weight) << w.zoom;
  }
  const Vec4 big{40, 40, 40, 40};
  const Vec4 rect{0, 0, 20, 10};
  EXPECT_EQ(content::image_radii(big, rect, pixels::FitMode::Stretch), big) << "fit mode 2 keeps large radii";
  EXPECT_EQ(content::image_radii(big, rect, pixels::FitMode::Contain), (Vec4{5, 5, 5, 5}));
  EXPECT_EQ(content::image_radii({-40, 2, 0, 0}, rect, pixels::FitMode::Cover), (Vec4{-5, 2, 0, 0}));
}

TEST(ContentPaint, IconsTakeTheDrawnSideOnlyOnWholeDevicePixels) {
  struct Case {
    const char* what;
    float points;
    float zoom;
    float side;
  };
  // At scale 2, a drawn box one pixel wider than the laid-out one.
  const Case cases[] = {
      {"16 points: 32 whole pixels", 16.0F, 1.0F, 32.0F},
      {"16.3 points", 16.3F, 1.0F, 32.6F},
      {"zoomed", 16.0F, 1.05F, 32.0F * 1.05F},
  };
  for (const Case& c : cases) {
    content::ContentArgs args;
    const float laid = c.points * 2.0F * c.zoom;
    args.layout = {10, 10, 10 + laid, 10 + laid};
    args.drawn = {10, 10, 10 + laid + 1, 10 + laid + 1};
    args.layout_width = c.points;
    args.layout_height = c.points;
    args.zoom = c.zoom;
    const float expected = c.zoom == 1.0F && c.points == 16.0F ? laid + 1 : c.side;
    EXPECT_FLOAT_EQ(content::icon_side(args, 2.0F, false), expected) << c.what;
    EXPECT_FLOAT_EQ(content::icon_side(args, 2.0F, true), laid) << c.what << ", fitted";
  }

  auto icon = std::make_shared<const text::icon::Icon>(
      text::icon::Icon{"star", R"(<path d="M12 2l3 7h7l-6 4 2 7-6-4-6 4 2-7-6-4h7z"/>)", 24});
  auto blank = std::make_shared<const text::icon::Icon>(text::icon::Icon{"blank", "", 24});
  Harness<Recording> h(Recording{}, [icon, blank](Recording&) {
    return el::group().child(el::icon(16, icon)).child(el::icon(16, blank));
  });
  // Icons are drawn from the window's glyph atlas.
  h.runtime().set_text_system(std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"}));
  h.advance(0.0);
  ASSERT_EQ(h.runtime().draw_list().size(), 1U) << "an icon without ink draws nothing";
  EXPECT_EQ(h.runtime().draw_list()[0].kind(), 2.0F);
  EXPECT_EQ(h.runtime().layout().text->glyph_atlas().icons.size(), 2U);
  test_access(h.runtime()).paint().icon_quads = [](const text::icon::Icon&, std::uint32_t, float, float) {
    return std::optional<blend::AtlasQuad>{};
  };
  h.advance(0.01);
  EXPECT_TRUE(h.runtime().draw_list().empty()) << "an icon without an atlas quad draws nothing";
}

TEST(ContentPaint, LinkEffectsFollowPressHoverAndFocus) {
  const color::Color blue{0, 0, 1, 1};
  const color::Color red{1, 0, 0, 1};
  el::text_spec::TextSpec spec;
  spec.text = "one two three";
  spec.color = color::Color{0.5F, 0.5F, 0.5F, 1};
  text::span::Span coloured;
  coloured.start = 4;
  coloured.end = 7;
  coloured.color = red;
  coloured.background = color::Color{1, 1, 0, 1};
  coloured.pad = 3;
  spec.spans = {coloured};
  text::span::Link first{0, 3, "a"};
  first.hover.glyph = blue;
  text::span::Link second{4, 7, "b"};
  spec.links = {first, second};
  using links::LinkFx;

  const LinkFx pressed_first = LinkFx::build(spec, {std::nullopt, 0, std::nullopt}, std::nullopt);
  ASSERT_EQ(pressed_first.entries().size(), 1U);
  EXPECT_EQ(pressed_first.entries()[0].paint.glyph, blue) << "no pressed paint: the hover paint";
  EXPECT_FLOAT_EQ(pressed_first.entries()[0].pad, 2.0F);
  EXPECT_EQ(pressed_first.glyph_color(2), blue) << "the hovered link's bytes";
  EXPECT_FALSE(pressed_first.glyph_color(3)) << "the bytes after it";
  EXPECT_FALSE(pressed_first.glyph_color(5));

  const LinkFx focused_second = LinkFx::build(spec, {std::nullopt, std::nullopt, 1}, std::nullopt);
  ASSERT_EQ(focused_second.entries().size(), 1U);
  const text::span::LinkPaint& shown = focused_second.entries()[0].paint;
  EXPECT_TRUE(shown.underline) << "a paint that sets nothing: an underline in the span's colour";
  EXPECT_EQ(shown.underline_color, red);
  EXPECT_FALSE(shown.glyph);
  EXPECT_FLOAT_EQ(focused_second.entries()[0].pad, 3.0F) << "the padding of the background span over it";
  EXPECT_EQ(focused_second.entries()[0].start, 4U);

  EXPECT_TRUE(LinkFx::build(spec, {}, std::nullopt).empty());
}

}  // namespace
}  // namespace kivra::runtime
