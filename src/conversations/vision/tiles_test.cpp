#include "vision/tiles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vision/fakes_test.hpp"
#include "vision/frames_test.hpp"

namespace tavrin::vision::tiles {
namespace {

using frames_test::Canvas;
using frames_test::kGallery;
using frames_test::Rgb;

std::vector<Rect> gallery_rects() { return {std::begin(kGallery), std::end(kGallery)}; }

std::vector<Rect> layout(const Canvas& canvas, const std::string& name) {
  const RgbImage image = canvas.image();
  std::vector<Rect> found = layout_tiles(image, background_luma(image));
  if (::testing::Test::HasFailure()) frames_test::save_ppm(image, name);
  return found;
}

std::string rects_text(const std::vector<Rect>& rects) {
  std::string out;
  for (const Rect& r : rects) {
    out += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h) + ") ";
  }
  return out;
}

// Four smooth tiles that touch, divided only by 2-pixel grey lines: no background between them.
Canvas touching_gallery() {
  Canvas canvas(1280, 720);
  const Rgb colours[4][2] = {{{200, 60, 40}, {230, 120, 60}},
                             {{40, 160, 200}, {60, 200, 240}},
                             {{60, 180, 60}, {120, 220, 100}},
                             {{180, 60, 180}, {220, 100, 200}}};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      canvas.gradient(64 + col * 576, 36 + row * 324, 576, 324, colours[row * 2 + col][0], colours[row * 2 + col][1]);
    }
  }
  canvas.fill(64 + 575, 36, 2, 648, {90, 90, 90});
  canvas.fill(64, 36 + 323, 1152, 2, {90, 90, 90});
  return canvas;
}

TEST(TileLayout, FindsTheGalleryTilesBandByBand) {
  {
    SCOPED_TRACE("2 x 2 gallery");
    const std::vector<Rect> found = layout(frames_test::gallery(), "gallery");
    EXPECT_EQ(found, gallery_rects()) << rects_text(found);
  }
  {
    SCOPED_TRACE("a third row with one tile centred beneath");
    Canvas canvas(1280, 1080);
    std::vector<Rect> expected;
    std::uint32_t seed = 1;
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 2; ++col) {
        const Rect r{static_cast<float>(72 + col * 576), static_cast<float>(51 + row * 331), 560, 315};
        canvas.noise(static_cast<int>(r.x), static_cast<int>(r.y), 560, 315, seed++);
        expected.push_back(r);
      }
    }
    canvas.noise(360, 713, 560, 315, seed);
    expected.push_back({360, 713, 560, 315});
    const std::vector<Rect> found = layout(canvas, "three_rows");
    EXPECT_EQ(found, expected) << rects_text(found);
  }
  {
    SCOPED_TRACE("one flat row across a band does not split it; two do");
    Canvas canvas = frames_test::gallery();
    canvas.fill(0, 137, 1280, 1, frames_test::kWindow);
    EXPECT_EQ(layout(canvas, "flat_row"), gallery_rects());
    canvas.fill(0, 138, 1280, 1, frames_test::kWindow);
    EXPECT_NE(layout(canvas, "two_flat_rows"), gallery_rects());
  }
}

TEST(TileLayout, TouchingTilesAreReadOffTheGrid) {
  const RgbImage image = touching_gallery().image();
  const float bg = background_luma(image);
  const std::vector<Rect> found = layout_tiles(image, bg);
  ASSERT_GE(found.size(), 4u) << rects_text(found);
  for (std::size_t i = 1; i < found.size(); ++i) {
    const bool in_order = found[i].y > found[i - 1].y || (found[i].y == found[i - 1].y && found[i].x > found[i - 1].x);
    EXPECT_TRUE(in_order) << rects_text(found);
  }
  // The first tile starts at the gallery's corner and ends near the dividing line.
  EXPECT_EQ(found[0].x, 64);
  EXPECT_EQ(found[0].y, 36);
  EXPECT_NEAR(found[0].x + found[0].w, 640, 3);
  EXPECT_NEAR(found[0].y + found[0].h, 360, 3);
  // The band detector alone sees one wide band tile here.
  EXPECT_EQ(grid_tiles(image, bg), found);
  if (HasFailure()) frames_test::save_ppm(image, "touching");
}

TEST(TileLayout, FramesWithoutAGalleryGiveNoTiles) {
  struct Row {
    const char* name;
    Canvas canvas;
  };
  Row rows[] = {
      {"flat", Canvas(1280, 720, {200, 200, 200})},
      {"narrow", Canvas(239, 1000)},
      {"low", Canvas(1000, 179)},
  };
  rows[1].canvas.noise(10, 10, 200, 400, 3);
  rows[1].canvas.noise(10, 500, 200, 400, 4);
  rows[2].canvas.noise(20, 10, 400, 150, 5);
  rows[2].canvas.noise(500, 10, 400, 150, 6);
  for (const Row& row : rows) {
    EXPECT_TRUE(layout(row.canvas, row.name).empty()) << row.name;
  }
}

TEST(TileLayout, BandTilesAreCheckedBeforeTheGridIsWeighed) {
  const Rect big{0, 0, 560, 315};
  const std::vector<Rect> four_grid = {{0, 0, 100, 60}, {100, 0, 100, 60}, {0, 60, 100, 60}, {100, 60, 100, 60}};
  struct Row {
    const char* name;
    std::vector<Rect> band;
    bool too_wide;
    std::vector<Rect> grid;
    std::vector<Rect> expected;
    bool grid_runs;
  };
  const std::vector<Rect> two_small = {{0, 0, 300, 169}, {316, 0, 300, 169}};  // 101400 of 921600
  const std::vector<Rect> uneven = {{0, 0, 560, 315}, {600, 0, 380, 315}};      // 560 > 1.35 × 380
  const std::vector<Rect> even = {{0, 0, 560, 315}, {600, 0, 420, 315}, {0, 331, 560, 315}};
  const Row rows[] = {
      {"good band tiles stand", {big, {576, 0, 560, 315}}, false, four_grid, {big, {576, 0, 560, 315}}, false},
      {"small band tiles lose to a grid of 4", two_small, false, four_grid, four_grid, true},
      {"small band tiles and a grid of 3: nothing", two_small, false, {four_grid[0], four_grid[1], four_grid[2]}, {}, true},
      {"uneven widths lose to the grid", uneven, false, four_grid, four_grid, true},
      {"uneven widths without a grid: nothing", uneven, false, {}, {}, true},
      {"a too wide segment runs the grid, which wins with more", even, true, four_grid, four_grid, true},
      {"a too wide segment: the bands stay when the grid has fewer than 4", even, true,
       {four_grid[0], four_grid[1], four_grid[2]}, even, true},
      {"a too wide segment: the bands stay when the grid has no more", {even[0], even[1], even[2], {600, 331, 420, 315}},
       true, four_grid, {even[0], even[1], even[2], {600, 331, 420, 315}}, true},
      {"one band tile: the grid decides", {big}, false, four_grid, four_grid, true},
      {"one band tile and no grid: nothing", {big}, false, {}, {}, true},
  };
  for (const Row& row : rows) {
    bool ran = false;
    const std::vector<Rect> got = settle_layout(row.band, row.too_wide, 1280, 720, [&] {
      ran = true;
      return row.grid;
    });
    EXPECT_EQ(got, row.expected) << row.name << ": " << rects_text(got);
    EXPECT_EQ(ran, row.grid_runs) << row.name;
  }
}

TEST(TileLayout, GridCellsMustLieWithin18PercentOfTheirMedian) {
  // Three cells over a line of L pixels from 100: peaks where the boundaries are, nothing else.
  const auto cells = [](std::int64_t length, std::int64_t first, std::int64_t second) {
    std::vector<float> profile(static_cast<std::size_t>(length - 2), 0.0F);
    profile[static_cast<std::size_t>(first - 1)] = 0.9F;
    profile[static_cast<std::size_t>(second - 1)] = 0.7F;
    return grid_boundaries(profile, 100, length, 3, 3, 0.55F);
  };
  // 250, 295, 250: the middle one 18 % above the median passes.
  const std::vector<GridCells> passing = cells(795, 250, 545);
  ASSERT_EQ(passing.size(), 1u);
  EXPECT_EQ(passing[0].count, 3u);
  EXPECT_EQ(passing[0].bounds, (std::vector<std::int64_t>{100, 350, 645, 895}));
  EXPECT_FLOAT_EQ(passing[0].strength, 0.7F);
  // 250, 300, 250: 20 % above rejects the count.
  EXPECT_TRUE(cells(800, 250, 550).empty());
  // A peak below the threshold rejects it too.
  std::vector<float> weak(793, 0.0F);
  weak[249] = 0.9F;
  weak[544] = 0.5F;
  EXPECT_TRUE(grid_boundaries(weak, 100, 795, 3, 3, 0.55F).empty());
  // Cells under 90 pixels are not tried.
  EXPECT_TRUE(grid_boundaries(std::vector<float>(258, 1.0F), 0, 260, 3, 3, 0.55F).empty());
}

TEST(TileLayout, LongRunsNeedTwoFlagsToSeparate) {
  struct Row {
    std::vector<std::uint8_t> mask;
    std::size_t min_len;
    std::vector<Segment> expected;
  };
  const Row rows[] = {
      {{0, 0, 0, 1, 0, 0, 0}, 3, {{0, 7}}},
      {{0, 0, 0, 1, 1, 0, 0, 0}, 3, {{0, 3}, {5, 8}}},
      {{1, 1, 0, 0, 1, 1, 0, 0, 0}, 3, {{6, 9}}},
      {{0, 0, 1, 1, 0}, 1, {{0, 2}, {4, 5}}},
      {{}, 1, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(long_runs(row.mask, row.min_len), row.expected);
}

TEST(TileLayout, BackgroundLumaFromTheBorderOrFifteen) {
  struct Row {
    const char* name;
    Rgb border;
    float expected;
  };
  const Row rows[] = {
      {"dark grey", {30, 30, 30}, 30.0F},
      {"light grey", {240, 240, 240}, 240.0F},
      {"mid grey is neither", {128, 128, 128}, 15.0F},
      {"a colour is no grey", {200, 40, 40}, 15.0F},
  };
  for (const Row& row : rows) {
    Canvas canvas(640, 480, row.border);
    canvas.noise(8, 8, 624, 464, 9);
    EXPECT_NEAR(background_luma(canvas.image()), row.expected, 0.01F) << row.name;
  }
  // Under 35 % of the border samples dark grey: 15.
  Canvas mixed(640, 480, {128, 128, 128});
  mixed.fill(0, 0, 640, 2, {30, 30, 30});
  EXPECT_EQ(background_luma(mixed.image()), 15.0F);
  EXPECT_EQ(background_luma(RgbImage()), 15.0F);
  EXPECT_EQ(median(std::vector<float>{3, 1, 2, 4}), 2.0F);
  EXPECT_EQ(median(std::vector<float>{}), 0.0F);
}

TEST(TileMeasures, CameraTestBlueTintAndLiftScore) {
  Canvas canvas(600, 300);
  canvas.noise(10, 10, 280, 200, 2);
  canvas.fill(300, 10, 280, 200, {60, 60, 90});
  const RgbImage image = canvas.image();
  EXPECT_TRUE(camera_on(image, {10, 10, 280, 200}));
  EXPECT_FALSE(camera_on(image, {300, 10, 280, 200}));
  EXPECT_FALSE(camera_on(image, {700, 10, 280, 200}));
  EXPECT_NEAR(blue_tint(image, {300, 10, 280, 200}), 30.0F, 0.01F);
  EXPECT_EQ(blue_tint(image, {300, 10, 8, 8}), 0.0F);

  struct Row {
    float lift;
    float score;
  };
  const Row rows[] = {{0, 0}, {0.1199F, 0}, {0.12F, 0.1142857F}, {0.2F, 0.3428571F}, {0.43F, 1}, {0.9F, 1}};
  for (const Row& row : rows) EXPECT_NEAR(lift_score(row.lift), row.score, 1e-5F) << row.lift;
}

TEST(TileMeasures, BorderScoreIsTheWeakestSidesVividShare) {
  struct Row {
    const char* name;
    int sides;      // how many sides carry the ring (top, bottom, left, right in that order)
    int inset;      // where the ring lies: inside the edge (0 to 5) or outside it (negative)
    float expected;
  };
  const Row rows[] = {
      {"all four sides on the edge", 4, 0, 1.0F},
      {"all four sides 4 pixels inside", 4, 4, 1.0F},
      {"7 pixels inside is too deep", 4, 7, 0.0F},
      {"three sides: the fourth decides", 3, 0, 0.0F},
      {"just outside, through non-background", 4, -3, 1.0F},
  };
  for (const Row& row : rows) {
    Canvas canvas(800, 500);
    const Rect tile{100, 100, 400, 240};
    canvas.noise(60, 60, 480, 320, 4);  // video around the tile too, so the outward walk is not stopped
    canvas.noise(100, 100, 400, 240, 5);
    const Rgb vivid{40, 220, 90};
    const int x = 100 + row.inset, y = 100 + row.inset, w = 400 - 2 * row.inset, h = 240 - 2 * row.inset;
    if (row.sides >= 1) canvas.fill(x, y, w, 2, vivid);
    if (row.sides >= 2) canvas.fill(x, y + h - 2, w, 2, vivid);
    if (row.sides >= 3) canvas.fill(x, y, 2, h, vivid);
    if (row.sides >= 4) canvas.fill(x + w - 2, y, 2, h, vivid);
    const RgbImage image = canvas.image();
    EXPECT_NEAR(border_score(image, tile, 30), row.expected, 0.01F) << row.name;
    if (HasFailure()) frames_test::save_ppm(image, "border");
  }
  // Background right outside stops the walk: a ring 3 pixels out beyond a flat gap scores 0.
  Canvas gap(800, 500);
  gap.noise(100, 100, 400, 240, 5);
  gap.ring(97, 97, 406, 246, 1, {40, 220, 90});
  EXPECT_EQ(border_score(gap.image(), {100, 100, 400, 240}, 30), 0.0F);
  EXPECT_EQ(border_score(gap.image(), {100, 100, 8, 240}, 30), 0.0F);
}

TEST(TileMeasures, AScaledCutIsTheCropResized) {
  Canvas canvas(300, 200);
  canvas.noise(0, 0, 300, 200, 11);
  canvas.gradient(150, 0, 150, 200, {10, 200, 40}, {240, 30, 90});
  const RgbImage image = canvas.image();
  const Rect rects[] = {{0, 0, 300, 200}, {12.4F, 7.6F, 150.3F, 90.2F}, {-20, -10, 60, 40}, {280, 190, 50, 50},
                        {100, 50, 3, 2}, {140.5F, 60, 30.25F, 17}};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{24, 16}, {9, 8}, {1, 1}, {40, 30}};
  for (const Rect& r : rects) {
    for (const auto& [w, h] : sizes) {
      const auto cut = image.crop(r.x, r.y, r.w, r.h);
      ASSERT_TRUE(cut);
      EXPECT_EQ(scaled_cut(image, r, w, h), cut->resize(w, h)) << r.x << "," << r.y << " to " << w << "x" << h;
    }
  }
  EXPECT_FALSE(scaled_cut(image, {300, 0, 10, 10}, 9, 8));
  EXPECT_FALSE(scaled_cut(image, {10, 10, 0, 10}, 9, 8));
}

TEST(TileMeasures, FingerprintsTellSixBitsFromFive) {
  Canvas canvas(200, 100, {100, 100, 100});
  const RgbImage flat = canvas.image();
  EXPECT_EQ(fingerprint(flat, {0, 0, 200, 100}), 0u);
  EXPECT_EQ(fingerprint(flat, {300, 0, 20, 20}), 0u);
  EXPECT_FALSE(fingerprints_differ(0, 0b11111));
  EXPECT_TRUE(fingerprints_differ(0, 0b111111));
  EXPECT_TRUE(fingerprints_differ(~std::uint64_t{0}, 0));
}

// ---- Tracking ----------------------------------------------------------------------------------

// The name area of gallery tile 1 (72, 308, 403.2 × 44), painted as grey patches where the
// fingerprint samples it, with the patches (1, r) for r < `bright` lighter: each of those turns
// exactly one bit of the fingerprint on.
void paint_name_area(Canvas& canvas, int bright) {
  canvas.fill(72, 308, 404, 44, {100, 100, 100});
  for (int r = 0; r < bright; ++r) {
    // Pixel (c, r) of the 9 × 8 copy samples the cut-out (404 × 44) at ((c + 0.5) × 404 / 9 − 0.5,
    // (r + 0.5) × 5.5 − 0.5).
    const int sx = static_cast<int>(1.5F * 404.0F / 9.0F - 0.5F);
    const int sy = static_cast<int>((static_cast<float>(r) + 0.5F) * 5.5F - 0.5F);
    canvas.fill(72 + sx - 2, 308 + sy - 1, 6, 3, {160, 160, 160});
  }
}

struct Tracking : ::testing::Test {
  TileTracker tracker;
  fakes_test::FakeReader reader{fakes_test::answer("Anna Berg (Host, me)")};

  std::vector<TileObservation> observe(std::uint64_t t_ms, const Canvas& canvas, std::vector<Rect> faces = {}) {
    const RgbImage image = canvas.image();
    auto seen = observe_tiles(tracker, t_ms, image, faces, &reader);
    if (HasFailure()) frames_test::save_ppm(image, "tracking");
    return seen;
  }
  static std::vector<std::uint32_t> ids(const std::vector<TileObservation>& seen) {
    std::vector<std::uint32_t> out;
    for (const TileObservation& o : seen) out.push_back(o.tile_id);
    return out;
  }
};

TEST_F(Tracking, TilesKeepTheirNumbersAndNamesWhileTheyStay) {
  const Canvas canvas = frames_test::gallery();
  const auto first = observe(0, canvas);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(ids(first), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(reader.calls(), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i].bbox, kGallery[i]);
    ASSERT_TRUE(first[i].ocr_name);
    EXPECT_EQ(first[i].ocr_name->text, "Anna Berg");
    EXPECT_FLOAT_EQ(first[i].ocr_name->confidence, 0.9F);
    EXPECT_TRUE(first[i].camera_on);
    EXPECT_EQ(first[i].active_score, 0.0F);  // equal border scores: no speaker
  }
  // Tile name areas are at most 44 high, so they always reach the reader doubled.
  EXPECT_EQ(reader.log().sizes[0], (std::pair<std::uint32_t, std::uint32_t>{808, 88}));

  const auto again = observe(1000, canvas);
  EXPECT_EQ(ids(again), ids(first));
  EXPECT_EQ(reader.calls(), 4);
  EXPECT_EQ(again[2].ocr_name, first[2].ocr_name);

  // Fifteen seconds after their reading every name is read again.
  observe(15000, canvas);
  EXPECT_EQ(reader.calls(), 8);

  // The whole gallery 70 pixels to the right: every overlap falls under 0.8.
  Canvas moved(1280, 720);
  std::uint32_t seed = 1;
  for (const Rect& r : kGallery) moved.noise(static_cast<int>(r.x) + 70, static_cast<int>(r.y), 560, 315, seed++);
  const auto shifted = observe(16000, moved);
  EXPECT_EQ(ids(shifted), (std::vector<std::uint32_t>{5, 6, 7, 8}));
  EXPECT_EQ(reader.calls(), 12);
}

TEST_F(Tracking, AChangedNameAreaIsReadAgainAtOnceFromSixBits) {
  struct Row {
    int bits;
    std::uint64_t t_ms;
    int reads;
  };
  // Fifteen seconds after the first reading every tile is read again, changed or not.
  const Row rows[] = {{6, 1000, 1}, {5, 1000, 0}, {5, 14999, 0}, {5, 15000, 4}, {0, 15000, 4}};
  for (const Row& row : rows) {
    tracker = TileTracker{};
    Canvas canvas = frames_test::gallery();
    paint_name_area(canvas, 0);
    observe(0, canvas);
    const int before = reader.calls();
    paint_name_area(canvas, row.bits);
    observe(row.t_ms, canvas);
    EXPECT_EQ(reader.calls() - before, row.reads) << row.bits << " bits at " << row.t_ms;
    EXPECT_EQ(tracker.tiles[0].fingerprint, ((std::uint64_t{1} << (row.bits * 8)) - 1) & 0x0101010101010101ULL)
        << row.bits;
  }
}

TEST_F(Tracking, AVividBorderMarksTheSpeakerAndABluerCameraOffTileDoesWithoutOne) {
  {
    SCOPED_TRACE("highlighted border");
    Canvas canvas = frames_test::gallery();
    canvas.ring(648, 368, 560, 315, 3, {40, 220, 90});
    const auto seen = observe(0, canvas);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].active_score, 1.0F);
    EXPECT_EQ(seen[0].active_score, 0.0F);
    EXPECT_EQ(seen[1].active_score, 0.0F);
  }
  {
    SCOPED_TRACE("blue-tinted camera-off tiles");
    tracker = TileTracker{};
    Canvas canvas(1280, 720);
    const Rgb tints[4] = {{70, 70, 82}, {70, 70, 90}, {70, 70, 82}, {70, 70, 84}};
    for (int i = 0; i < 4; ++i) {
      const Rect& r = kGallery[i];
      canvas.fill(static_cast<int>(r.x), static_cast<int>(r.y), 560, 315, tints[i]);
    }
    const auto seen = observe(0, canvas);
    ASSERT_EQ(seen.size(), 4u);
    for (const TileObservation& o : seen) EXPECT_FALSE(o.camera_on);
    // Tints 12, 20, 12, 14 against their median 12: 8 above scores 0.5, 2 above nothing.
    EXPECT_FLOAT_EQ(seen[1].active_score, 0.5F);
    EXPECT_EQ(seen[0].active_score, 0.0F);
    EXPECT_EQ(seen[3].active_score, 0.0F);
  }
}

TEST_F(Tracking, WithoutAReaderTilesComeWithoutNames) {
  const auto seen = observe_tiles(tracker, 0, frames_test::gallery().image(), {}, nullptr);
  ASSERT_EQ(seen.size(), 4u);
  for (const TileObservation& o : seen) EXPECT_FALSE(o.ocr_name);
}

// ---- Single-speaker view ----------------------------------------------------------------------

// A smooth 1280 × 720 stage without tiles.
Canvas stage(std::uint32_t width = 1280, std::uint32_t height = 720) {
  Canvas canvas(width, height);
  canvas.gradient(0, 0, static_cast<int>(width), static_cast<int>(height), {90, 70, 60}, {150, 120, 100});
  return canvas;
}

TEST_F(Tracking, TheSingleSpeakerViewGivesTheCaptionsSpeaker) {
  reader = fakes_test::FakeReader(fakes_test::answer("Jane Roe", 0.93F));
  const std::vector<Rect> one_face = {{400, 150, 400, 400}};
  const auto seen = observe(0, stage(), one_face);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tile_id, 1u);
  EXPECT_EQ(seen[0].bbox, (Rect{0, 0, 1280, 720}));
  ASSERT_TRUE(seen[0].ocr_name);
  EXPECT_EQ(seen[0].ocr_name->text, "Jane Roe");
  EXPECT_FLOAT_EQ(seen[0].ocr_name->confidence, 0.93F);
  EXPECT_FLOAT_EQ(seen[0].active_score, 0.85F);
  EXPECT_EQ(reader.calls(), 1);

  // A small face at the stage's right, past 0.72 of the width, narrows the stage to just before it.
  tracker = TileTracker{};
  const std::vector<Rect> with_strip = {{300, 200, 300, 300}, {1000, 100, 100, 100}};
  const auto narrowed = observe(0, stage(), with_strip);
  ASSERT_EQ(narrowed.size(), 1u);
  EXPECT_EQ(narrowed[0].bbox, (Rect{0, 0, 996, 720}));
}

TEST_F(Tracking, TheSingleSpeakerViewNeedsOneLeadingFaceAReaderAndRoom) {
  reader = fakes_test::FakeReader(fakes_test::answer("Jane Roe"));
  // The larger face only 3 times the smaller: no single speaker.
  EXPECT_TRUE(observe(0, stage(), {{100, 100, 300, 300}, {600, 100, 173, 173}}).empty());
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_TRUE(observe(0, stage(319, 240)).empty());
  EXPECT_TRUE(observe(0, stage(320, 239)).empty());
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_TRUE(observe_tiles(tracker, 0, stage().image(), {}, nullptr).empty());
}

TEST_F(Tracking, AnAbsentCaptionIsRememberedForFifteenSeconds) {
  reader = fakes_test::FakeReader(fakes_test::answer("Room 204"));
  EXPECT_TRUE(observe(0, stage()).empty());
  EXPECT_EQ(reader.calls(), 2);  // bottom left, then bottom centre
  EXPECT_TRUE(observe(14999, stage()).empty());
  EXPECT_EQ(reader.calls(), 2);
  EXPECT_TRUE(observe(15000, stage()).empty());
  EXPECT_EQ(reader.calls(), 4);
  // A gallery frame forgets the caption.
  observe(15001, frames_test::gallery());
  const int before = reader.calls();
  observe(15002, stage());
  EXPECT_EQ(reader.calls() - before, 2);
}

}  // namespace
}  // namespace tavrin::vision::tiles
