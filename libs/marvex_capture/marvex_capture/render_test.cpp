#include "marvex_capture/render.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "marvex_capture/sketch.hpp"

namespace marvex_capture::render::drawing_tests {
namespace {

constexpr Colour kOpaqueWhite = rgba(255, 255, 255);

RgbaFrame blank(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> fill = {0, 0, 0, 0}) {
  RgbaFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) std::copy(fill.begin(), fill.end(), &f.rgba[i]);
  return f;
}

std::array<std::uint8_t, 4> at(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::uint8_t alpha(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) { return at(f, x, y)[3]; }

// The pixels of a frame as a picture: '#' for any alpha, '.' for none.
std::string coverage_map(const RgbaFrame& f) {
  std::string out;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) out += alpha(f, x, y) == 0 ? '.' : (alpha(f, x, y) == 255 ? '#' : '+');
    out += '\n';
  }
  return out;
}

std::string sha256(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// No font: text is drawn in the dot font, the same on every machine.
FontLookup no_font() {
  return [](bool) { return std::optional<std::filesystem::path>(); };
}

void save_for_eyes(const RgbaFrame& f, const std::string& name) {
  // Set MARVEX_RENDER_OUT to a folder to look at the drawings.
  if (const char* out = std::getenv("MARVEX_RENDER_OUT")) {
    (void)save_png(f, std::filesystem::path(out) / (name + ".png"));
  }
}

TEST(RasterPrimitives, CoverShapesAsTheirEdgesLie) {
  struct Case {
    const char* name;
    std::function<void(RgbaFrame&)> draw;
    const char* expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"disc of radius 0.5 at a pixel centre", [](RgbaFrame& f) { fill_disc(f, {2.5f, 2.5f}, 0.5f, kOpaqueWhite); },
       ".....\n.....\n..#..\n.....\n.....\n"},
      {"integer square by polygon",
       [](RgbaFrame& f) {
         const Vec2 square[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
         polygon(f, square, kOpaqueWhite);
       },
       ".....\n.###.\n.###.\n.###.\n.....\n"},
      {"figure eight fills both loops",
       [](RgbaFrame& f) {
         const Vec2 eight[] = {{0, 0}, {5, 5}, {5, 0}, {0, 5}};
         polygon(f, eight, kOpaqueWhite);
       },
       "+...+\n#+.+#\n##+##\n#+.+#\n+...+\n"},
      {"polygon of two points",
       [](RgbaFrame& f) {
         const Vec2 two[] = {{0, 0}, {5, 5}};
         polygon(f, two, kOpaqueWhite);
       },
       ".....\n.....\n.....\n.....\n.....\n"},
      {"polyline of one point",
       [](RgbaFrame& f) {
         const Vec2 one[] = {{2.5f, 2.5f}};
         polyline(f, one, 2, kOpaqueWhite);
       },
       ".....\n.....\n.....\n.....\n.....\n"},
      {"polyline with a non-finite coordinate",
       [nan](RgbaFrame& f) {
         const Vec2 line[] = {{0.5f, 2.5f}, {nan, 2.5f}, {4.5f, 2.5f}};
         polyline(f, line, 1, kOpaqueWhite);
       },
       ".....\n.....\n.....\n.....\n.....\n"},
      {"polyline with round ends",
       [](RgbaFrame& f) {
         const Vec2 line[] = {{1.5f, 2.5f}, {3.5f, 2.5f}};
         polyline(f, line, 0.5f, kOpaqueWhite);
       },
       ".....\n.....\n.###.\n.....\n.....\n"},
      {"ring", [](RgbaFrame& f) { stroke_circle(f, {2.5f, 2.5f}, 2, 1, kOpaqueWhite); },
       "++#++\n++.++\n#...#\n++.++\n++#++\n"},
  };
  for (const auto& c : cases) {
    auto f = blank(5, 5);
    c.draw(f);
    EXPECT_EQ(coverage_map(f), c.expected) << c.name;
  }
}

TEST(RasterPrimitives, BlendRoundRectsAndClampsTheRadius) {
  // Half a pixel of opaque white over transparency: white at alpha 128 (127.5 rounded away from 0).
  auto half = blank(2, 1);
  fill_rounded_rect(half, {0, 0, 0.5f, 1}, 0, kOpaqueWhite);
  EXPECT_EQ(at(half, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 128}));
  EXPECT_EQ(alpha(half, 1, 0), 0);

  // A radius beyond half the shorter side is a stadium, the same as half that side exactly.
  auto stadium = blank(24, 12), clamped = blank(24, 12);
  fill_rounded_rect(stadium, {2, 1, 20, 10}, 50, kOpaqueWhite);
  fill_rounded_rect(clamped, {2, 1, 20, 10}, 5, kOpaqueWhite);
  EXPECT_EQ(stadium.rgba, clamped.rgba);
  EXPECT_EQ(alpha(stadium, 2, 1), 0);    // the corner is round
  EXPECT_EQ(alpha(stadium, 12, 1), 255);  // the long side is straight

  // Out-of-frame and degenerate shapes touch nothing and do not crash.
  auto f = blank(4, 4);
  fill_rounded_rect(f, {-50, -50, 10, 10}, 2, kOpaqueWhite);
  fill_rounded_rect(f, {1, 1, -3, 2}, 0, kOpaqueWhite);
  stroke_circle(f, {1e9f, 1e9f}, 5, 1, kOpaqueWhite);
  EXPECT_EQ(f.rgba, blank(4, 4).rgba);
}

TEST(RasterPrimitives, ScaledCopiesKeepOpaqueEdgesBright) {
  // Opaque red beside transparent black: enlarged, the mixed pixels stay pure red, only less
  // opaque, because transparent pixels carry no colour.
  RgbaFrame source = blank(2, 1);
  source.rgba = {255, 0, 0, 255, 0, 0, 0, 0};
  auto f = blank(4, 1);
  blit_scaled(f, source, {0, 0, 4, 1}, 0);
  for (std::uint32_t x = 0; x < 3; ++x) {
    const auto p = at(f, x, 0);
    EXPECT_EQ(p[0], 255) << x;
    EXPECT_EQ(p[1], 0) << x;
    EXPECT_GT(p[3], 0) << x;
  }
  EXPECT_EQ(alpha(f, 3, 0), 0);

  // Shrunk by more than 1.35 the copy supersamples: a 4 × 4 checkerboard of black and white
  // becomes mid grey, not the colour of whichever pixel a single sample hits.
  RgbaFrame checker = blank(4, 4, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      if ((x + y) % 2 == 0) std::fill_n(&checker.rgba[(y * 4 + x) * 4], 3, 255);
    }
  }
  auto small = blank(1, 1);
  blit_scaled(small, checker, {0, 0, 1, 1}, 0);
  EXPECT_NEAR(at(small, 0, 0)[0], 128, 1);
  EXPECT_EQ(alpha(small, 0, 0), 255);
}

TEST(RasterText, DotFontDrawsItsRows) {
  const ScopedFontLookup forced(no_font());
  const auto drawn = [](const char* text) {
    auto f = blank(11, 7);
    draw_text(f, text, 0, 0, 7, kOpaqueWhite, true);
    return coverage_map(f);
  };
  // Each glyph is 5 columns of 1-pixel dots at size 7, advancing 6 pixels a character.
  EXPECT_EQ(drawn("A0"),
            ".###...###.\n"
            "#...#.#...#\n"
            "#...#.#..##\n"
            "#####.#.#.#\n"
            "#...#.##..#\n"
            "#...#.#...#\n"
            "#...#..###.\n");
  // Lower case is drawn as capitals; the dollar sign has the fallback glyph.
  EXPECT_EQ(drawn("a$"),
            ".###..#####\n"
            "#...#.#...#\n"
            "#...#...#.#\n"
            "#####...#..\n"
            "#...#...#..\n"
            "#...#......\n"
            "#...#...#..\n");
  EXPECT_EQ(drawn(" "), drawn(""));
  EXPECT_FLOAT_EQ(text_width("abc", 7), 18);
  EXPECT_FLOAT_EQ(text_width("é1", 14), 24);  // characters, not bytes
  EXPECT_FALSE(rasterize_text("12", 16, true));
}

TEST(RasterText, FontTextIsShapedAndMasked) {
  // Setup installs DejaVu Sans, the fallback face.
  const auto face = system_font(true);
  ASSERT_TRUE(face) << "no bold face for capture text";
  const auto line = text_line("12", 16, true);
  ASSERT_TRUE(line);
  const auto mask = rasterize_text("12", 16, true);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->width, static_cast<std::uint32_t>(std::ceil(line->width)) + 4);
  EXPECT_EQ(mask->height, static_cast<std::uint32_t>(std::ceil(line->ascent + line->descent + line->leading)) + 4);
  EXPECT_GT(line->ascent, 8);
  int inked = 0;
  for (const auto m : mask->coverage) inked += m > 128;
  EXPECT_GT(inked, 20);
  // The margin of two pixels stays clear on the left and the top.
  for (std::uint32_t y = 0; y < mask->height; ++y) EXPECT_EQ(mask->coverage[y * mask->width], 0) << y;
  for (std::uint32_t x = 0; x < mask->width; ++x) EXPECT_EQ(mask->coverage[x], 0) << x;
  EXPECT_GT(text_width("1234", 16), text_width("12", 16));
  EXPECT_GT(text_width("12", 32), text_width("12", 16));

  // Drawn, the font's text takes the colour at full strength where the mask is full.
  auto f = blank(40, 30, {0, 0, 0, 255});
  draw_text(f, "12", 4, 4, 16, rgba(255, 0, 0, 10), true);
  int red = 0;
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) red += f.rgba[i] == 255;
  EXPECT_GT(red, 10);
  save_for_eyes(f, "font-text");
}

TEST(RasterText, ThreadsDrawTheSameText) {
  // Key frames are annotated a thread each: every thread's text comes out as this thread's does.
  const auto mask = rasterize_text("123", 16, true);
  ASSERT_TRUE(mask);
  std::vector<std::optional<GrayMask>> masks(8);
  {
    std::vector<std::jthread> threads;
    for (auto& m : masks) threads.emplace_back([&m] { m = rasterize_text("123", 16, true); });
  }
  for (const auto& m : masks) {
    ASSERT_TRUE(m);
    EXPECT_EQ(m->coverage, mask->coverage);
  }
}

TEST(StrokeSmoothing, InkAndLaserTrails) {
  using sketch::Point2;
  using sketch::ValuePoint;
  const Point2 one[] = {{3, 4}};
  EXPECT_EQ(sketch::smooth_ink_points(one), (std::vector<ValuePoint>{{3, 4, 0.85f}}));
  const Point2 close[] = {{3, 4}, {3.3f, 4.2f}};
  EXPECT_EQ(sketch::smooth_ink_points(close), (std::vector<ValuePoint>{{3.3f, 4.2f, 0.85f}}));
  EXPECT_TRUE(sketch::smooth_ink_points({}).empty());
  // A longer stroke is curved through its filtered points, ending on the last input point, with
  // widths within the filter's bounds.
  std::vector<Point2> zigzag;
  for (int i = 0; i < 20; ++i) zigzag.push_back({static_cast<float>(i * 6), (i % 2) * 8.0f});
  const auto ink = sketch::smooth_ink_points(zigzag);
  ASSERT_GT(ink.size(), zigzag.size());
  EXPECT_EQ(ink.back().x, 114);
  EXPECT_EQ(ink.back().y, 8);
  for (const auto& p : ink) {
    EXPECT_GE(p.value, 0.65f);
    EXPECT_LE(p.value, 1.12f);
  }

  // Ten units apart, the filter keeps four points (the start, its 0.47 step, the 0.65 step on
  // towards the end, the end), which the curve turns into 2 + 3 + 3 + 1 points.
  const ValuePoint apart[] = {{0, 0, 1}, {10, 0, 1}};
  const auto laser = sketch::smooth_laser_points(apart);
  ASSERT_EQ(laser.size(), 9U);
  EXPECT_EQ(laser.front().x, 0);
  EXPECT_EQ(laser.back().x, 10);
  EXPECT_EQ(laser.front().value, 0);  // the oldest end fades in
  EXPECT_GT(laser.back().value, 0.5f);
  const ValuePoint near[] = {{0, 0, 0.2f}, {0.3f, 0, 0.7f}};
  EXPECT_EQ(sketch::smooth_laser_points(near), (std::vector<ValuePoint>{{0.3f, 0, 0.7f}}));
}

TEST(StrokeOutline, FollowsThePenAndRoundsItsTurns) {
  using sketch::Point2;
  sketch::OutlineOptions options;
  const Point2 line[] = {{0, 0}, {50, 0}};
  for (const float size : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    options.size = size;
    EXPECT_TRUE(sketch::freehand_outline(line, options).empty()) << size;
  }
  options.size = 8;
  const Point2 nan_only[] = {{std::numeric_limits<float>::infinity(), 0}};
  EXPECT_TRUE(sketch::freehand_outline(nan_only, options).empty());
  const Point2 dot[] = {{10, 10}, {10, 10}};
  const auto circle = sketch::freehand_outline(dot, options);
  ASSERT_EQ(circle.size(), 33U);
  EXPECT_EQ(circle.front(), circle.back());
  for (const auto& p : circle) EXPECT_NEAR(std::hypot(p[0] - 10, p[1] - 10), 8 * 0.375f, 1e-4f);

  // Out to the right and straight back: the turn gets a round fan, so the outline stays within
  // the widest pen radius of the path (a spike would reach far past the turn).
  std::vector<Point2> back;
  for (int i = 0; i <= 20; ++i) back.push_back({static_cast<float>(i * 5), 0});
  for (int i = 19; i >= 0; --i) back.push_back({static_cast<float>(i * 5), 1});
  const auto outline = sketch::freehand_outline(back, options);
  ASSERT_GT(outline.size(), 28U * 4);
  EXPECT_EQ(outline.front(), outline.back());
  float right_most = 0;
  for (const auto& p : outline) {
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    right_most = std::max(right_most, p[0]);
    EXPECT_LE(std::fabs(p[1] - 0.5f), 0.75f * 8 + 1);
  }
  EXPECT_LE(right_most, 100 + 0.75f * 8);
  EXPECT_GE(right_most, 95);
}

// --- Annotation ---

model::Stroke stroke_through(std::vector<std::array<float, 3>> points, std::uint64_t t0) {
  model::Stroke s;
  s.t0 = t0;
  for (const auto& [x, y, dt] : points) {
    s.pts.push_back(static_cast<std::int32_t>(std::lround(x * 10000)));
    s.pts.push_back(static_cast<std::int32_t>(std::lround(y * 10000)));
    s.pts.push_back(static_cast<std::int32_t>(dt));
  }
  s.t1 = t0 + (points.empty() ? 0 : static_cast<std::uint64_t>(points.back()[2]));
  return s;
}

model::Stroke arc_stroke(float cx, float cy, float r, std::uint64_t t0) {
  std::vector<std::array<float, 3>> pts;
  for (int k = 0; k <= 24; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / 24;
    pts.push_back({cx + r * std::cos(a), cy + r * 1.6f * std::sin(a), static_cast<float>(k * 10)});
  }
  return stroke_through(pts, t0);
}

model::Keyframe keyframe_at(std::uint64_t t, model::KeyframeReason reason = model::KeyframeReason::initial) {
  model::Keyframe k;
  k.index = 1;
  k.t = t;
  k.reason = reason;
  k.file = "frames/frame-01.png";
  return k;
}

RgbaFrame grey_frame() { return blank(320, 200, {0x80, 0x80, 0x80, 0xFF}); }


TEST(KeyframeAnnotation, GoldenDrawings) {
  const ScopedFontLookup forced(no_font());
  struct Case {
    const char* name;
    std::vector<model::Stroke> strokes;
    std::vector<model::Mark> marks;
    std::vector<model::InteractionEvent> events;
    model::Keyframe keyframe;
    const char* sha256;
  };
  std::vector<Case> cases;
  {
    Case c{"mark", {arc_stroke(0.5f, 0.5f, 0.1f, 1000)}, {}, {}, keyframe_at(5000, model::KeyframeReason::mark), ""};
    model::Mark m;
    m.id = "m1";
    m.strokes = {0};
    m.t0 = 1000;
    c.marks = {m};
    c.keyframe.mark_id = "m1";
    c.sha256 = "";
    cases.push_back(c);
  }
  {
    Case c{"pins", {}, {}, {}, keyframe_at(2000), ""};
    for (const auto& [n, x] : {std::pair{7u, 0.2f}, {42u, 0.5f}, {123u, 0.8f}}) {
      auto s = stroke_through({{x, 0.5f, 0}, {x + 0.001f, 0.5f, 10}}, 1500);
      s.pin = n;
      c.strokes.push_back(s);
    }
    cases.push_back(c);
  }
  {
    Case c{"laser", {}, {}, {}, keyframe_at(3000, model::KeyframeReason::laser), ""};
    std::vector<std::array<float, 3>> pts;
    for (int k = 0; k <= 20; ++k) {
      pts.push_back({0.2f + 0.03f * static_cast<float>(k), 0.4f + 0.1f * std::sin(static_cast<float>(k) / 3),
                     static_cast<float>(k * 25)});
    }
    auto s = stroke_through(pts, 2500);
    s.laser = true;
    c.strokes.push_back(s);
    cases.push_back(c);
  }
  {
    Case c{"swipe", {}, {}, {}, keyframe_at(4000), ""};
    model::event::Drag d;
    d.t = 3500, d.t1 = 3800;
    d.x0 = 0.2f, d.y0 = 0.7f, d.x1 = 0.8f, d.y1 = 0.3f;
    d.button = "touch";
    d.path = {{0.2f, 0.7f}, {0.5f, 0.6f}, {0.8f, 0.3f}};
    c.events.push_back(model::InteractionEvent{d});
    cases.push_back(c);
  }
  {
    Case c{"click", {}, {}, {}, keyframe_at(4000, model::KeyframeReason::click), ""};
    model::event::Click k;
    k.t = 3900, k.x = 0.5f, k.y = 0.5f;
    c.events.push_back(model::InteractionEvent{k});
    cases.push_back(c);
  }
  const char* expected[] = {
      "2dc4eef6feab144b0e358aeaff387d12c391e4e8c48e7c841fb83c38733a190a",  // mark
      "a406587dd09d601509dc242018c5a0db61bc2811af1a62207c57964eff169e22",  // pins
      "e495407025fa9765d186096e6bea19dad4e8af8a994ecf0916c42ef6ed8d1941",  // laser
      "260c9f0922476c36dff9df656f56dc66002de692155b2824a4367c77485e7498",  // swipe
      "119381f44c1083049caf113d9812bd4b566de878e1b834e9381316fc3b3ebbc2",  // click
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto f = grey_frame();
    annotate_keyframe_marks_in_place(f, c.keyframe, c.strokes, c.marks, c.events);
    draw_number_badge(f, {0, 0, 320, 200}, c.keyframe, f.badge_right, 0.45f);
    save_for_eyes(f, std::string("annotation-") + c.name);
    EXPECT_NE(f.rgba, grey_frame().rgba) << c.name;
    EXPECT_EQ(sha256(f.rgba), expected[i]) << c.name;
    if (std::string(c.name) != "pins") continue;
    // The three-digit number is shrunk to about 21.45 × pin (pin scale 0.75 here) across: its
    // white dots inside the red disc at (256, 100) span a little less than that width.
    float left = 1e9f, right = -1e9f;
    for (std::uint32_t y = 90; y < 110; ++y) {
      for (std::uint32_t x = 244; x < 268; ++x) {
        const auto p = at(f, x, y);
        const float dx = static_cast<float>(x) + 0.5f - 256, dy = static_cast<float>(y) + 0.5f - 100;
        if (std::hypot(dx, dy) > 9 || p[1] < 200) continue;
        left = std::min(left, static_cast<float>(x)), right = std::max(right, static_cast<float>(x) + 1);
      }
    }
    EXPECT_NEAR(right - left, 21.45f * 0.75f * 17 / 18, 1.5f);
  }
}

// Whether annotation changed any pixel of a fresh grey frame.
struct Annotated {
  RgbaFrame frame;
  bool drawn = false;
};
Annotated annotate(const model::Keyframe& k, const std::vector<model::Stroke>& strokes,
                   const std::vector<model::InteractionEvent>& events = {},
                   const std::vector<model::Mark>& marks = {}) {
  Annotated a{grey_frame()};
  annotate_keyframe_marks_in_place(a.frame, k, strokes, marks, events);
  a.drawn = a.frame.rgba != grey_frame().rgba;
  return a;
}

model::InteractionEvent click_at(std::uint64_t t, float x, float y) {
  model::event::Click c;
  c.t = t, c.x = x, c.y = y;
  return model::InteractionEvent{c};
}

TEST(KeyframeAnnotation, ChoosesWhatTheMomentShows) {
  const ScopedFontLookup forced(no_font());
  using R = model::KeyframeReason;
  // Ink without marks: drawn up to 1200 ms after it ended, not 1201.
  const auto ended = [](std::uint64_t t1) {
    return stroke_through({{0.5f, 0.5f, 0}, {0.6f, 0.55f, static_cast<float>(t1 - 500)}}, 500);
  };
  EXPECT_TRUE(annotate(keyframe_at(2000), {ended(800)}).drawn);
  EXPECT_FALSE(annotate(keyframe_at(2001), {ended(800)}).drawn);
  EXPECT_FALSE(annotate(keyframe_at(400), {ended(800)}).drawn);  // not started yet

  // The click marker: within 600 ms, never for reason laser, always for reason click with a cursor.
  EXPECT_TRUE(annotate(keyframe_at(2000), {}, {click_at(1400, 0.5f, 0.5f)}).drawn);
  EXPECT_FALSE(annotate(keyframe_at(2000), {}, {click_at(1399, 0.5f, 0.5f)}).drawn);
  EXPECT_TRUE(annotate(keyframe_at(2000), {}, {click_at(2600, 0.5f, 0.5f)}).drawn);
  auto laser_key = keyframe_at(2000, R::laser);
  laser_key.cursor = model::NormPoint{0.5f, 0.5f};
  EXPECT_FALSE(annotate(laser_key, {}, {click_at(2000, 0.5f, 0.5f)}).drawn);
  auto click_key = keyframe_at(2000, R::click);
  click_key.cursor = model::NormPoint{0.5f, 0.5f};
  EXPECT_TRUE(annotate(click_key, {}).drawn);
  auto nan_key = click_key;
  nan_key.cursor = model::NormPoint{std::numeric_limits<float>::quiet_NaN(), 0.5f};
  EXPECT_FALSE(annotate(nan_key, {}).drawn);
  // A touch drag labelled "long press: …" is no swipe but a click candidate.
  model::event::Drag press;
  press.t = 5000, press.t1 = 5800, press.x0 = 0.3f, press.y0 = 0.6f, press.x1 = 0.9f, press.y1 = 0.6f;
  press.button = "touch";
  press.label = "long press: Open";
  const auto pressed = annotate(keyframe_at(5400), {}, {model::InteractionEvent{press}});
  EXPECT_EQ(at(pressed.frame, 96, 120 - 9)[2] > at(pressed.frame, 96, 120 - 9)[0] + 20, true);  // the ring
  EXPECT_EQ(at(pressed.frame, 250, 120), at(grey_frame(), 250, 120));                         // no swipe line

  // A laser point 50 ms after the key frame still counts, at full intensity: its head is drawn
  // there. At 51 ms the walk ends before it.
  const auto laser = [](float dt) {
    auto s = stroke_through({{0.2f, 0.5f, 0}, {0.3f, 0.5f, 100}, {0.7f, 0.5f, dt}}, 900);
    s.laser = true;
    return s;
  };
  const auto head = annotate(keyframe_at(1000), {laser(150)}).frame;
  EXPECT_EQ(at(head, 224, 100)[1], 255);  // the white core of the head
  const auto cut = annotate(keyframe_at(1000), {laser(151)}).frame;
  EXPECT_EQ(at(cut, 224, 100), at(grey_frame(), 224, 100));

  // The badge goes right for ink in the top-left zone, and back left for a click point in the
  // top-right zone.
  const auto corner = stroke_through({{0.05f, 0.05f, 0}, {0.1f, 0.08f, 50}}, 1000);
  EXPECT_TRUE(annotate(keyframe_at(1500), {corner}).frame.badge_right);
  EXPECT_FALSE(annotate(keyframe_at(1500), {corner}, {click_at(1500, 0.9f, 0.1f)}).frame.badge_right);
  EXPECT_FALSE(annotate(keyframe_at(1500), {ended(800)}).frame.badge_right);

  // A 0 × 0 frame only takes the key frame's time.
  RgbaFrame empty;
  annotate_keyframe_marks_in_place(empty, keyframe_at(1500), std::vector{corner}, {}, {});
  EXPECT_EQ(empty.t, 1500U);
  EXPECT_FALSE(empty.badge_right);
}

TEST(KeyframeAnnotation, DegenerateInputDrawsWhatItCan) {
  const ScopedFontLookup forced(no_font());
  const float inf = std::numeric_limits<float>::infinity();
  model::event::Drag swipe;
  swipe.t = 900, swipe.t1 = 1000, swipe.button = "touch";
  swipe.path = {{0.1f, 0.1f}, {inf, 0.5f}};
  swipe.x0 = swipe.x1 = std::numeric_limits<float>::quiet_NaN();
  auto far = stroke_through({{-100000, 200000, 0}, {200000, -100000, 10}}, 900);
  auto empty_pin = stroke_through({}, 900);
  empty_pin.pin = 3;
  auto lone_laser = stroke_through({{0.5f, 0.5f, 0}}, 990);
  lone_laser.laser = true;
  auto late = keyframe_at(UINT64_MAX - 10);
  // Nothing here may crash or write outside the frame; the lone laser point still shows.
  const auto a = annotate(keyframe_at(1000), {far, empty_pin, lone_laser}, {model::InteractionEvent{swipe}});
  EXPECT_NE(at(a.frame, 160, 100), at(grey_frame(), 160, 100));
  EXPECT_EQ(a.frame.rgba.size(), grey_frame().rgba.size());
  auto laser_late = lone_laser;
  laser_late.t0 = UINT64_MAX - 20;
  EXPECT_TRUE(annotate(late, {laser_late}).drawn);
}

TEST(KeyframeAnnotation, MarksShowTheirStrokesWhole) {
  // The mark's stroke runs on after the key frame; the other stroke is of the moment but belongs
  // to no mark of this key frame, so only the first is drawn, to its end.
  const auto late = stroke_through({{0.1f, 0.5f, 0}, {0.5f, 0.5f, 100}, {0.9f, 0.5f, 3000}}, 1000);
  const auto other = stroke_through({{0.5f, 0.9f, 0}, {0.6f, 0.9f, 100}}, 1000);
  model::Mark m;
  m.id = "m1", m.strokes = {0}, m.t0 = 1000;
  auto k = keyframe_at(1200, model::KeyframeReason::mark);
  k.mark_id = "m1";
  const auto a = annotate(k, {late, other}, {}, {m}).frame;
  EXPECT_EQ(at(a, 256, 100)[0], 0xFF);                         // ink red, drawn after the key frame's time
  EXPECT_EQ(at(a, 176, 180), at(grey_frame(), 176, 180));  // the other stroke is not drawn
  // Without the mark the stroke is cut at the key frame's time and the other one drawn.
  const auto b = annotate(keyframe_at(1200), {late, other}).frame;
  EXPECT_EQ(at(b, 256, 100), at(grey_frame(), 256, 100));
  EXPECT_NE(at(b, 176, 180), at(grey_frame(), 176, 180));
}

TEST(NumberBadge, SitsInTheCornerAtItsScale) {
  const ScopedFontLookup forced(no_font());
  constexpr std::array<std::uint8_t, 4> paper{0xFA, 0xFA, 0xFC, 0xFF};
  auto f = blank(100, 60, {0x80, 0x80, 0x80, 0xFF});
  auto k = keyframe_at(0);
  draw_number_badge(f, {0, 0, 100, 60}, k, false, 1);
  // A narrow label at scale 1: a 24 × 24 face from (5, 5), its border out to 3.6 and 30.4.
  EXPECT_EQ(at(f, 5, 17), paper);
  EXPECT_EQ(at(f, 28, 17), paper);
  EXPECT_NE(at(f, 29, 17), paper);
  EXPECT_LT(at(f, 29, 17)[0], 0x30);       // the border's ink
  EXPECT_EQ(at(f, 17, 28), paper);
  EXPECT_LT(at(f, 17, 29)[0], 0x30);
  EXPECT_EQ(at(f, 31, 17)[0], 0x80);       // outside the border
  EXPECT_EQ(at(f, 17, 31)[0], 0x80);
  EXPECT_LT(at(f, 3, 17)[0], 0x80);        // the border's partial left column
  EXPECT_EQ(at(f, 2, 17)[0], 0x80);
  // Right: the same face against the right edge.
  auto r = blank(100, 60, {0x80, 0x80, 0x80, 0xFF});
  draw_number_badge(r, {0, 0, 100, 60}, k, true, 1);
  EXPECT_EQ(at(r, 94, 17), paper);
  EXPECT_EQ(at(r, 71, 17), paper);
  EXPECT_EQ(at(r, 68, 17)[0], 0x80);
  // A cursor in the top-left zone moves it right too; an empty area draws nothing.
  auto c = blank(100, 60, {0x80, 0x80, 0x80, 0xFF});
  k.cursor = model::NormPoint{0.1f, 0.1f};
  draw_number_badge(c, {0, 0, 100, 60}, k, false, 1);
  EXPECT_EQ(c.rgba, r.rgba);
  auto none = blank(100, 60, {0x80, 0x80, 0x80, 0xFF});
  draw_number_badge(none, {0, 0, 0, 60}, k, false, 1);
  EXPECT_EQ(none.rgba, blank(100, 60, {0x80, 0x80, 0x80, 0xFF}).rgba);
}

// --- Contact sheet ---

using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The rows of a layout as the tile counts of each, top to bottom.
std::vector<std::size_t> row_lengths(const SheetLayout& layout) {
  std::vector<std::size_t> out;
  float y = -1;
  for (const auto& t : layout.tiles) {
    if (t.rect.y != y) out.push_back(0), y = t.rect.y;
    ++out.back();
  }
  return out;
}

TEST(ContactSheet, LaysOutJustifiedRows) {
  struct Case {
    const char* name;
    Sizes sizes;
    std::vector<std::size_t> rows;
  };
  const std::vector<Case> cases = {
      {"two portraits share a row", {{500, 1000}, {500, 1000}}, {2}},
      {"two panoramas take a row each", {{2000, 1000}, {2000, 1000}}, {1, 1}},
      {"three of 1.8 form one row", Sizes(3, {1800, 1000}), {3}},
      {"twelve screens", Sizes(12, {1920, 1080}), {}},
      {"thirteen place twelve", Sizes(13, {1280, 800}), {}},
      {"mixed", {{1920, 1080}, {800, 1200}, {1920, 1080}, {3000, 800}, {1000, 1000}}, {}},
      {"zero width", {{0, 1080}, {1920, 1080}, {1920, 1080}}, {}},
  };
  for (const auto& c : cases) {
    const auto layout = contact_sheet_layout(c.sizes);
    EXPECT_EQ(layout.tiles.size(), std::min<std::size_t>(c.sizes.size(), 12)) << c.name;
    if (!c.rows.empty()) {
      EXPECT_EQ(row_lengths(layout), c.rows) << c.name;
    }
    EXPECT_LE(std::max(layout.width, layout.height), 1700U) << c.name;
    // Every row ends flush with the right margin, and tiles keep their gaps.
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
      const auto& t = layout.tiles[i].rect;
      EXPECT_EQ(layout.tiles[i].pair, i) << c.name;
      EXPECT_GE(t.width, 1) << c.name;
      const bool row_end = i + 1 == layout.tiles.size() || layout.tiles[i + 1].rect.y != t.y;
      if (row_end) {
        EXPECT_EQ(t.x + t.width, static_cast<float>(layout.width) - 6) << c.name << " tile " << i;
      } else {
        EXPECT_EQ(layout.tiles[i + 1].rect.x, t.x + t.width + 6) << c.name << " tile " << i;
      }
    }
    EXPECT_EQ(layout.tiles.back().rect.y + layout.tiles.back().rect.height, static_cast<float>(layout.height) - 6)
        << c.name;
  }
  const auto one = contact_sheet_layout(Sizes{{1920, 1080}});
  EXPECT_EQ(one.width, 1600U);
  EXPECT_EQ(one.height, 905U);
  ASSERT_EQ(one.tiles.size(), 1U);
  EXPECT_EQ(one.tiles[0].rect.x, 6);
  EXPECT_EQ(one.tiles[0].rect.y, 6);
  EXPECT_EQ(one.tiles[0].rect.width, 1588);
  EXPECT_EQ(one.tiles[0].rect.height, 893);
}

TEST(ContactSheet, DrawsTilesWithTheirBadges) {
  const ScopedFontLookup forced(no_font());
  constexpr std::array<std::uint8_t, 4> background{0x1C, 0x1D, 0x22, 0xFF};
  const auto empty = render_contact_sheet_for_duration(9000, {});
  EXPECT_EQ(empty.width, 640U);
  EXPECT_EQ(empty.height, 360U);
  EXPECT_EQ(empty.t, 9000U);
  EXPECT_EQ(empty.rgba, blank(640, 360, background).rgba);

  // One full-HD frame: 1600 × 905 with its tile at (6, 6, 1588, 893), the margin in background.
  std::vector<KeyframePair> single(1);
  single[0].first = keyframe_at(0);
  single[0].second = blank(1920, 1080, {0x30, 0x60, 0x90, 0xFF});
  const auto hd = render_contact_sheet_for_duration(1, single);
  ASSERT_EQ(hd.width, 1600U);
  ASSERT_EQ(hd.height, 905U);
  EXPECT_EQ(at(hd, 0, 0), background);
  EXPECT_EQ(at(hd, 5, 500), background);
  EXPECT_EQ(at(hd, 6, 500), (std::array<std::uint8_t, 4>{0x30, 0x60, 0x90, 0xFF}));
  EXPECT_EQ(at(hd, 1593, 898), (std::array<std::uint8_t, 4>{0x30, 0x60, 0x90, 0xFF}));
  EXPECT_EQ(at(hd, 1594, 898), background);
  EXPECT_EQ(at(hd, 1593, 899), background);

  // A blue frame and a frame of no width: both get a tile and a badge; the empty one shows only
  // the background and its badge.
  std::vector<KeyframePair> pairs(2);
  pairs[0].first = keyframe_at(100);
  pairs[0].second = blank(400, 300, {0, 0, 0xFF, 0xFF});
  pairs[1].first = keyframe_at(200);
  pairs[1].first.index = 2;
  pairs[1].second.height = 300;
  const auto sheet = render_contact_sheet_for_duration(500, pairs);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{400, 300}, {0, 300}};
  const auto layout = contact_sheet_layout(sizes);
  EXPECT_EQ(sheet.width, layout.width);
  EXPECT_EQ(sheet.height, layout.height);
  EXPECT_EQ(at(sheet, 0, 0), background);
  ASSERT_EQ(layout.tiles.size(), 2U);
  const auto centre = [&](std::size_t i) {
    const auto& r = layout.tiles[i].rect;
    return at(sheet, static_cast<std::uint32_t>(r.x + r.width / 2), static_cast<std::uint32_t>(r.y + r.height / 2));
  };
  EXPECT_EQ(centre(0), (std::array<std::uint8_t, 4>{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(centre(1), background);
  for (const auto& tile : layout.tiles) {
    // The badge face at scale 0.9 starts 4.5 pixels into the tile.
    const auto x = static_cast<std::uint32_t>(tile.rect.x + 6), y = static_cast<std::uint32_t>(tile.rect.y + 12);
    EXPECT_EQ(at(sheet, x, y), (std::array<std::uint8_t, 4>{0xFA, 0xFA, 0xFC, 0xFF})) << tile.pair;
  }
  save_for_eyes(sheet, "contact-sheet");
}

}  // namespace
}  // namespace marvex_capture::render::drawing_tests
