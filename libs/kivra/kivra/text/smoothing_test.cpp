#include "kivra/text/smoothing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text::macos::smoothing {
namespace {

Path square(bool counter_clockwise) {
  const Point corners[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Path p;
  p.push_back({Verb::Move, {corners[0]}});
  for (int i = 1; i < 4; ++i) p.push_back({Verb::Line, {corners[counter_clockwise ? i : 4 - i]}});
  p.push_back({Verb::Close, {}});
  return p;
}

std::vector<Point> vertices(const Path& p) {
  std::vector<Point> out;
  for (const Command& c : p) {
    if (c.verb == Verb::Move || c.verb == Verb::Line) out.push_back(c.p[0]);
  }
  return out;
}

TEST(SmoothingGeometry, TheSquareBrushGrowsASquareIntoTheOctagonFromEitherWinding) {
  const double w = 0.25;
  const std::vector<Point> octagon{{0, 0},      {10, 0},      {10 + w, w},  {10 + w, 10 + w},
                                   {10, 10 + 2 * w}, {0, 10 + 2 * w}, {-w, 10 + w}, {-w, w},
                                   {0, 0}};
  EXPECT_GT(signed_area(square(true)), 0);
  EXPECT_LT(signed_area(square(false)), 0);
  for (bool ccw : {true, false}) {
    EXPECT_EQ(vertices(embolden(square(ccw), w)), octagon) << (ccw ? "counter-clockwise" : "clockwise");
  }
}

// A quarter circle of radius 10 as one cubic: its area is exact, emboldening cuts nothing (it is
// monotone), and flattening leaves lines whose ends lie on the curve.
TEST(SmoothingGeometry, CurvesKeepTheirExactAreaAndFlattenOntoThemselves) {
  const double k = 10 * 0.5522847498;
  Path arc;
  arc.push_back({Verb::Move, {{0, 0}}});
  arc.push_back({Verb::Line, {{10, 0}}});
  arc.push_back({Verb::Cubic, {{10, k}, {k, 10}, {0, 10}}});
  arc.push_back({Verb::Close, {}});
  EXPECT_NEAR(signed_area(arc), 25 * 3.14159265, 0.05) << "a cubic circle is 0.03 % wide";
  const Path flat = flatten(arc);
  std::size_t lines = 0;
  for (const Command& c : flat) {
    ASSERT_NE(c.verb, Verb::Cubic);
    if (c.verb != Verb::Line) continue;
    ++lines;
    const double r = std::hypot(c.p[0].x, c.p[0].y);
    if (c.p[0].x > 0 && c.p[0].y > 0) {
      EXPECT_NEAR(r, 10.0, 0.01);
    }
  }
  EXPECT_GT(lines, 3U) << "the arc is cut into several lines";
  // A half circle bulging right has an extremum in x: emboldening cuts it there.
  Path bulge;
  bulge.push_back({Verb::Move, {{0, 0}}});
  bulge.push_back({Verb::Cubic, {{13.33, 0}, {13.33, 20}, {0, 20}}});
  bulge.push_back({Verb::Close, {}});
  std::size_t cubics = 0;
  for (const Command& c : embolden(bulge, 0.2)) cubics += c.verb == Verb::Cubic;
  EXPECT_EQ(cubics, 2U);
}

TEST(SmoothingGeometry, ObliqueSlantsByTheTangentOfItsAngle) {
  Path p{{Verb::Move, {{0, 10}}}, {Verb::Line, {{5, 0}}}};
  slant(p, 12);
  EXPECT_NEAR(p[0].p[0].x, 2.126, 0.0005);
  EXPECT_EQ(p[1].p[0].x, 5);
}

TEST(SmoothingHinting, TheWorkedSizesMoveTheirEdgesOntoPixels) {
  struct Case {
    float size;
    hint::HintMetrics metrics;
    double x_from, x_to, cap_from, cap_to;
  };
  const Case cases[] = {
      {12, {1000, 500, 720, 950, 0}, 6.0, 6.0, 8.64, 9.0},
      {13, {1000, 520, 700, 950, 0}, 6.76, 7.0, 9.1, 9.1},
  };
  for (const Case& c : cases) {
    const auto map = hint::plan(c.metrics, c.size, 0);
    ASSERT_TRUE(map) << c.size;
    EXPECT_NEAR((*map)(c.x_from), c.x_to, 1e-9) << c.size;
    EXPECT_NEAR((*map)(c.cap_from), c.cap_to, 1e-9) << c.size;
    EXPECT_NEAR((*map)(0.5), 0.5, 1e-12) << "the baseline band stays";
  }
  const auto twelve = hint::plan(cases[0].metrics, 12, 0);
  EXPECT_NEAR(twelve->z0, 1.32, 1e-9) << "the stem";
  EXPECT_NEAR(twelve->s1, 1.0, 1e-9);
  EXPECT_NEAR(twelve->s2, 1.68 / 1.32, 1e-9);
  for (double y : {7.4, 8.0, 8.6}) EXPECT_NEAR((*twelve)(y), y + 0.36, 1e-9) << y;
  EXPECT_FALSE(hint::plan(cases[0].metrics, 13.5F, 0));
  EXPECT_FALSE(hint::plan(cases[0].metrics, 19, 0));
  EXPECT_EQ(hint::stem_for(".SFNS-Regular"), 79);
  EXPECT_EQ(hint::stem_for("Helvetica"), 85);
  EXPECT_EQ(hint::stem_for("Helvetica-Bold"), 0);
}

TEST(SmoothingHinting, TheMetricsCacheNeverHoldsMoreThan256Faces) {
  hint::Cache cache;
  int computed = 0;
  for (std::uint64_t blob = 1; blob <= 600; ++blob) {
    cache.get({blob, 0, 0}, [&] {
      ++computed;
      return std::optional<hint::HintMetrics>{};
    });
    ASSERT_LE(cache.size(), hint::Cache::kLimit);
  }
  cache.get({600, 0, 0}, [&] {
    ++computed;
    return std::optional<hint::HintMetrics>{};
  });
  EXPECT_EQ(computed, 600) << "a cached face, also one that cannot be hinted, is not computed again";
}

// The first glyph of a text laid out in one family, with its face.
struct FirstGlyph {
  const engine::Face* face = nullptr;
  std::uint32_t glyph = 0;
};
FirstGlyph first_glyph(TextSystem& system, std::string_view text) {
  el::text_spec::TextFont font;
  font.size = 13;
  const auto layout = system.layout_rich(text, {}, font, hash::WrapWidth::none(), 1);
  const auto& run = layout->lines()[0].runs[0];
  return {run.face, run.glyphs[0].id};
}

const std::vector<std::byte>& bytes_of(const testing::FontFile& file) {
  static std::map<std::string, std::vector<std::byte>> kept;
  auto& bytes = kept[file.path];
  if (bytes.empty()) {
    std::ifstream in(testing::need(file), std::ios::binary);
    const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (char c : chars) bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

TEST(SmoothingRaster, TrueTypeGlyphsAreHintedAtWholeSmallSizesOnly) {
  fonts::SystemFontIndex none;
  const std::vector<FontData> fonts{FontData(bytes_of(testing::DEJAVU_SANS))};
  TextSystem dejavu(fonts, {"DejaVu Sans", "DejaVu Sans"}, none);
  const FirstGlyph x = first_glyph(dejavu, "x");
  ASSERT_NE(x.face, nullptr);
  hint::Cache cache;
  const Switches all;
  auto request = [&](float size, std::uint8_t oblique) {
    Request r;
    r.face = x.face;
    r.blob_id = x.face->blob->id();
    r.glyph = x.glyph;
    r.size_px = size;
    r.embolden = 0.08;
    r.oblique = oblique;
    return r;
  };
  EXPECT_TRUE(would_hint(request(13, 0), all, cache, dejavu.fonts()));
  EXPECT_FALSE(would_hint(request(13.5F, 0), all, cache, dejavu.fonts()));
  EXPECT_FALSE(would_hint(request(19, 0), all, cache, dejavu.fonts()));
  EXPECT_FALSE(would_hint(request(13, 12), all, cache, dejavu.fonts())) << "a slanted glyph is never hinted";
  EXPECT_EQ(cache.size(), 1U);

  // The hinted x sits its top edge on a pixel row: the row above its top is blank and the top row
  // is nearly full where the unhinted one is grey.
  const auto hinted = render(request(13, 0), all, cache, dejavu.fonts());
  Switches unhinted_switches;
  unhinted_switches.hint_small_sizes = false;
  const auto unhinted = render(request(13, 0), unhinted_switches, cache, dejavu.fonts());
  ASSERT_TRUE(hinted && unhinted);
  ASSERT_GT(hinted->width, 0U);
  EXPECT_NE(hinted->bytes, unhinted->bytes);
  auto top_row_peak = [](const Coverage& c) {
    std::uint8_t peak = 0;
    for (std::uint32_t col = 0; col < c.width; ++col) peak = std::max(peak, c.bytes[col]);
    return peak;
  };
  EXPECT_GE(top_row_peak(*hinted), top_row_peak(*unhinted));

  // A slant widens the mask by about tan 12° of its height.
  const auto slanted = render(request(19, 12), all, cache, dejavu.fonts());
  const auto upright = render(request(19, 0), all, cache, dejavu.fonts());
  ASSERT_TRUE(slanted && upright);
  EXPECT_NEAR(static_cast<double>(slanted->width) - upright->width, 0.2126 * upright->height, 1.5);

  // The built-in Inter has no 'glyf' table: it takes the unhinted road.
  TextSystem inter({}, {"Inter", "Inter"}, none);
  const FirstGlyph ix = first_glyph(inter, "x");
  Request ir = request(13, 0);
  ir.face = ix.face;
  ir.blob_id = ix.face->blob->id();
  ir.glyph = ix.glyph;
  EXPECT_FALSE(would_hint(ir, all, cache, inter.fonts()));
  const auto space = render([&] {
    Request r = request(13, 0);
    r.glyph = first_glyph(dejavu, " ").glyph;
    return r;
  }(), all, cache, dejavu.fonts());
  ASSERT_TRUE(space);
  EXPECT_EQ(space->width, 0U) << "a space has no ink";
}

}  // namespace
}  // namespace kivra::text::macos::smoothing
