#include <gtest/gtest.h>

#include <cmath>

#include "kivra/motion_gate/raster.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::motion_gate::check::raster {
namespace {

render::Instance box(float x, float y, float w, float h, std::array<float, 4> fill, float kind = 0) {
  render::Instance in;
  in.rect = {x, y, w, h};
  in.fill = fill;
  in.params = {0, kind, 0, 0};
  return in;
}

render::Instance layer(float opacity) {
  render::Instance in = box(0, 0, 0, 0, {0, 0, 0, opacity}, 8);
  return in;
}

// The cell's stored lightness as a fraction of white's.
float lightness(const Grid& g, std::size_t cell) { return static_cast<float>(g.cells.at(cell).l) / 8192.0F; }

float oklab_l(float v) { return kivra_motion::value::linear_to_oklab(v, v, v)[0]; }

TEST(MotionRaster, GridSize) {
  const Grid small = rasterize_with({}, {}, 5, 5, 2);
  EXPECT_EQ(small.cols, 1U);
  EXPECT_EQ(small.rows, 1U);
  EXPECT_EQ(small.cells.size(), 1U);
  const Grid wide = rasterize_with({}, {}, 25, 12, 1);
  EXPECT_EQ(wide.cols, 3U);
  EXPECT_EQ(wide.rows, 1U);
}

TEST(MotionRaster, CoverageAndBorders) {
  struct Case {
    const char* what;
    std::vector<render::Instance> list;
    float white;  // the share of white the cell's premultiplied colour holds
  };
  render::Instance ring = box(0, 0, 12, 12, {0, 0, 0, 0});
  ring.params[0] = 6;
  ring.border = {1, 1, 1, 1};
  render::Instance thin = ring;
  thin.params[0] = 3;
  const Case cases[] = {
      {"a box over the whole cell", {box(0, 0, 12, 12, {1, 1, 1, 1})}, 1.0F},
      {"a box over half the cell", {box(0, 0, 6, 12, {1, 1, 1, 1})}, 0.5F},
      {"a border half as wide as its box", {ring}, 1.0F},
      {"a border a quarter as wide", {thin}, 0.75F},
      {"a layer at half opacity", {layer(0.5F), box(0, 0, 12, 12, {1, 1, 1, 1}), render::end_layer()}, 0.5F},
      {"a layer left open", {layer(0.5F), box(0, 0, 12, 12, {1, 1, 1, 1})}, 0.5F},
      {"a scope end with no layer", {render::end_layer(), box(0, 0, 12, 12, {1, 1, 1, 1})}, 1.0F},
      {"an inset shadow", {box(0, 0, 12, 12, {1, 1, 1, 1}, 3)}, 0.0F},
      {"an effect slot", {box(0, 0, 12, 12, {1, 1, 1, 1}, 12)}, 0.0F},
  };
  for (const Case& c : cases) {
    const Grid g = rasterize_with(c.list, {}, 12, 12, 1);
    EXPECT_NEAR(lightness(g, 0), oklab_l(c.white), 2e-4F) << c.what;
  }
}

TEST(MotionRaster, NestedLayersCompositeTopFirst) {
  // Two open layers at 0.5 each: the inner one lands in the outer one, then the outer on the frame.
  const std::vector<render::Instance> list{layer(0.5F), layer(0.5F), box(0, 0, 12, 12, {1, 1, 1, 1})};
  EXPECT_NEAR(lightness(rasterize_with(list, {}, 12, 12, 1), 0), oklab_l(0.25F), 2e-4F);
}

TEST(MotionRaster, ShadowBandTouchesOnlyItsWindow) {
  // A band over the left cell of two: its window runs from x 0 to 12.
  render::Instance shadow = box(0, 0, 24, 12, {1, 1, 1, 1}, 1);
  shadow.params[2] = 0.5F;
  shadow.uv = {0, 0, -12, 12};
  const Grid g = rasterize_with(std::vector{shadow}, {}, 24, 12, 1);
  EXPECT_GT(g.cells[0].l, 0);
  EXPECT_EQ(g.cells[1].l, 0) << "outside the window";
}

TEST(MotionRaster, ScaleAndColor) {
  // At scale 2 a cell is 24 pixels: a 24-pixel box fills it.
  const Grid g = rasterize_with(std::vector{box(0, 0, 24, 24, {1, 1, 1, 1})}, {}, 24, 12, 2);
  const std::array<float, 4> c = g.color(0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(c[k], 1.0F, 1.0F / 255.0F) << k;
  EXPECT_EQ(g.color(1), (std::array<float, 4>{0, 0, 0, 1})) << "an empty cell is black";
}

TEST(MotionRaster, IconGlyphsAreInset) {
  render::Instance glyph = box(0, 0, 12, 12, {1, 1, 1, 1}, 2);
  glyph.uv = {1, 2, 4, 4};
  glyph.params[2] = 5;
  const float plain = lightness(rasterize_with(std::vector{glyph}, {}, 12, 12, 1), 0);
  const std::pair<std::uint64_t, std::uint32_t> key = render::icon_key(glyph);
  const float icon = lightness(rasterize_with(std::vector{glyph}, std::span(&key, 1), 12, 12, 1), 0);
  EXPECT_NEAR(plain, oklab_l(0.35F), 2e-4F);
  EXPECT_NEAR(icon, oklab_l(0.35F * 0.25F), 2e-4F) << "an icon's glyph covers its middle half each way";
}

// A cache of converted colours gives the grid a conversion gives, frame after frame: a colour met
// again is the same value, and entries that collide replace each other (a one-entry cache).
TEST(MotionRaster, ConvertedColoursKeptGiveTheSameGrid) {
  LabCache kept;
  LabCache one;
  one.entries.resize(1);
  for (int frame = 0; frame < 12; ++frame) {
    const float y = static_cast<float>(frame) * 3.0F;
    std::vector<render::Instance> list{box(0, 0, 120, 72, {0.02F, 0.02F, 0.03F, 1}),
                                       box(6, y, 60, 17, {0.1F, 0.5F, 0.15F, 1}),
                                       box(40, 30 - y, 50, 20, {0.9F, 0.2F, 0.2F, 0.6F})};
    const Grid plain = rasterize_with(list, {}, 120, 72, 1);
    EXPECT_EQ(rasterize_with(list, {}, 120, 72, 1, &kept).cells, plain.cells) << "frame " << frame;
    EXPECT_EQ(rasterize_with(list, {}, 120, 72, 1, &one).cells, plain.cells) << "frame " << frame << ", one entry";
  }
}

}  // namespace
}  // namespace kivra::motion_gate::check::raster
