#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {
namespace {

TEST(MotionMeasures, PackedOklabOfBlackAndWhite) {
  const std::array<std::array<float, 4>, 3> colours{{{0, 0, 0, 1}, {1, 1, 1, 1}, {0.5F, 0.5F, 0.5F, 0.5F}}};
  std::vector<raster::PackedLab> out{raster::PackedLab{1, 2, 3}};
  raster::pack_oklab(colours, out);
  ASSERT_EQ(out.size(), 4U) << "appended after what was there";
  EXPECT_EQ(out[1], (raster::PackedLab{0, 0, 0}));
  EXPECT_EQ(out[2].l, 8192);
  EXPECT_LE(std::abs(out[2].a), 2);
  EXPECT_LE(std::abs(out[2].b), 2);
  EXPECT_GT(out[3].l, 0);
  EXPECT_LT(out[3].l, 8192);
}

TEST(MotionMeasures, LabSignatures) {
  const paint::Lab clear = paint::lab(paint::Colour{0.9F, 0.1F, 0.3F, 0.0F});
  const std::array<float, 6> expected{0, 0, 0, 8.839F, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(clear[i], expected[i], 2e-3F) << "transparent, number " << i;
  EXPECT_EQ(paint::lab(paint::Colour{0, 0, 0, 1}), paint::Lab{}) << "opaque black: a and b scaled by 0";
  paint::Paint same;
  same.gradient = same.gradient_end = {0.2F, 0.5F, 0.8F, 0.7F};
  const paint::Lab one = paint::lab(same.gradient);
  const paint::Lab both = paint::gradient_lab(same);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(both[i], one[i]) << i;
}

TEST(MotionMeasures, AreaWeights) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rect rect;
    float weight;
  };
  for (const Case& c : {Case{{0, 0, 3, 5}, 0.0F}, Case{{0, 0, 5, 3}, 0.0F}, Case{{0, 0, 4, 4}, 0.5F}, Case{{0, 0, 40, 40}, 1.0F},
                        Case{{0, 0, 250, 250}, 2.5F}, Case{{0, 0, 4000, 4000}, 2.5F}, Case{{0, 0, nan, 100}, 0.0F},
                        Case{{0, 0, -40, 40}, 0.0F}}) {
    EXPECT_FLOAT_EQ(paint::size_weight(c.rect), c.weight) << c.rect[2] << " x " << c.rect[3];
  }
  // The fill channel weighs the box it is given the same way.
  const paint::Channel& fill = paint::CHANNELS[0];
  EXPECT_FLOAT_EQ(fill.weight(paint::Paint{}, 3, 5), 0.0F);
  EXPECT_FLOAT_EQ(fill.weight(paint::Paint{}, 4, 4), 0.5F);
  EXPECT_FLOAT_EQ(fill.weight(paint::Paint{}, 40, 40), 1.0F);
  EXPECT_FLOAT_EQ(fill.weight(paint::Paint{}, 250, 250), 2.5F);
}

TEST(MotionMeasures, ChannelTableAndValues) {
  std::vector<std::string_view> names;
  for (const paint::Channel& c : paint::CHANNELS) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"fill", "border", "text-color", "shadow", "gradient", "outline", "radius",
                                                  "border-width", "blur", "backdrop-blur", "shadow-blur", "effect", "image"}));
  paint::Paint p;
  p.fill = {1, 0, 0, 1};
  p.border = {0.5F, 0.5F, 0.5F, 0.5F};
  p.radius = 8;
  p.z_order = 7;
  struct Case {
    std::string_view channel;
    std::string text;
  };
  for (const Case& c : {Case{"fill", "#ff0000ff"}, Case{"border", "#bcbcbc80"}, Case{"radius", "8.0"}, Case{"blur", "0.0"},
                        Case{"effect", "none"}, Case{"image", "none"}, Case{"z-order", "7"}, Case{"gradient_end", ""},
                        Case{"z", ""}}) {
    EXPECT_EQ(paint::value(p, c.channel), c.text) << c.channel;
  }
  p.effect = std::array<float, 4>{1, 0.5F, 0, 0.25F};
  p.image = std::pair<std::uint64_t, std::uint64_t>{3, 9};
  EXPECT_EQ(paint::value(p, "effect"), "[1.00 0.50 0.00 0.25]");
  EXPECT_EQ(paint::value(p, "image"), "#3.9");
  // A colour channel that is not a number reads as 0, an infinite one as full.
  p.fill = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(paint::value(p, "fill"), "#00ff0000");
}

TEST(MotionMeasures, AtOnceMasks) {
  EXPECT_EQ(paint::at_once(false, std::nullopt), 0);
  EXPECT_EQ(paint::at_once(true, std::nullopt), 0x57b);
  EXPECT_EQ(paint::at_once(true, false), 0x47b);
  EXPECT_EQ(paint::at_once(false, true), 0x100);
  EXPECT_EQ(paint::at_once(false, false), 0);
}

TEST(MotionMeasures, ImageVectors) {
  const paint::Measure one = paint::image_vector(1, 2);
  EXPECT_EQ(one, paint::image_vector(1, 2)) << "one image, one vector";
  const paint::Measure other = paint::image_vector(1, 3);
  float distance = 0.0F;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_LE(std::fabs(one[i]), 1.0F / 1.41F + 1e-6F);
    distance += (one[i] - other[i]) * (one[i] - other[i]);
  }
  EXPECT_GT(std::sqrt(distance), 0.5F) << "two images, far apart";
}

TEST(MotionMeasures, SolidSurfaces) {
  Recording rec(100, 100, 60);
  paint::Paint image;
  image.z_order = 7;
  image.image = std::pair<std::uint64_t, std::uint64_t>{1, 1};
  const auto snap = [](Rect r, float o, std::uint8_t flags) {
    Snap s;
    s.rect = r;
    s.visible = r;
    s.opacity = o;
    s.flags = flags;
    return s;
  };
  paint::Paint at_six;
  at_six.fill = {1, 1, 1, 0.6F};
  at_six.z_order = 7;
  paint::Paint filled = at_six;
  filled.fill[3] = 0.61F;
  struct Case {
    const char* what;
    Snap snap;
    std::optional<paint::Paint> paint;
    bool solid;
  };
  const Case cases[] = {
      {"an image at half opacity", snap({10, 10, 8, 8}, 0.5F, 0), image, true},
      {"opacity 0.4", snap({10, 10, 50, 50}, 0.4F, 0), image, false},
      {"smaller than 8 by 8", snap({10, 10, 8, 7.9F}, 0.5F, 0), image, false},
      {"leaving", snap({10, 10, 50, 50}, 1.0F, kExiting), image, false},
      {"carried", snap({10, 10, 50, 50}, 1.0F, kCarried), image, false},
      {"declaring an intent", snap({10, 10, 50, 50}, 1.0F, kIntent), image, false},
      {"scrolling is no bar", snap({10, 10, 50, 50}, 1.0F, kScrolling), image, true},
      {"a fill alpha of exactly 0.6", snap({10, 10, 50, 50}, 1.0F, 0), at_six, false},
      {"a fill alpha above 0.6", snap({10, 10, 50, 50}, 1.0F, 0), filled, true},
      {"wholly outside", snap({150, 10, 50, 50}, 1.0F, 0), image, false},
      {"one square point inside", snap({99, 99, 50, 50}, 1.0F, 0), image, true},
      {"no paint record", snap({10, 10, 50, 50}, 1.0F, 0), std::nullopt, false},
  };
  // The surface is the visible box: a large box clipped below 8 by 8 is none.
  Snap clipped = snap({10, 10, 50, 50}, 1.0F, 0);
  clipped.visible = {10, 10, 50, 1};
  Track cut;
  cut.snaps = {{5, clipped}};
  cut.paints = {image};
  EXPECT_EQ(painted::solid_surface(rec, 5, 0, cut), std::nullopt) << "clipped";
  clipped.visible = {10, 10, 20, 20};
  cut.snaps = {{5, clipped}};
  EXPECT_EQ(painted::solid_surface(rec, 5, 4, cut), (painted::SolidSurface{4, 7, Rect{10, 10, 20, 20}})) << "clipped to 20 by 20";
  for (const Case& c : cases) {
    Track t;
    t.snaps = {{3, Snap{}}, {5, c.snap}};
    t.paints = {image, c.paint};
    const auto surface = painted::solid_surface(rec, 5, 2, t);
    EXPECT_EQ(surface.has_value(), c.solid) << c.what;
    if (surface) EXPECT_EQ(*surface, (painted::SolidSurface{2, 7, c.snap.rect})) << c.what;
  }
  Track t;
  t.snaps = {{5, snap({10, 10, 50, 50}, 1.0F, 0)}};
  t.paints = {image};
  EXPECT_EQ(painted::solid_surface(rec, 4, 0, t), std::nullopt) << "no sample in that frame";
}

}  // namespace
}  // namespace kivra::motion_gate::check
