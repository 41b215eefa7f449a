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

TEST(MotionMeasures, GradientSignatures) {
  paint::Paint same;
  same.gradient_first = same.gradient_last = {0.2F, 0.5F, 0.8F};
  same.gradient_first_alpha = same.gradient_last_alpha = 0.7F;
  const paint::Lab one = paint::lab({0.2F, 0.5F, 0.8F}, 0.7F);
  const paint::Lab both = paint::gradient_lab(same);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(both[i], one[i]) << i;
  const paint::Lab clear = paint::lab({0.9F, 0.1F, 0.3F}, 0.0F);
  const paint::Lab black = paint::lab({0, 0, 0}, 1.0F);
  const paint::Lab white = paint::lab({1, 1, 1}, 1.0F);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(clear[i], black[i], 1e-5F) << "over black " << i;
    EXPECT_NEAR(clear[i + 3], white[i + 3], 1e-5F) << "over white " << i;
  }
  EXPECT_GT(white[3], 8.0F) << "white's toed lightness, in signature units";
}

TEST(MotionMeasures, SizeWeights) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rect rect;
    float weight;
  };
  for (const Case& c : {Case{{0, 0, 3, 5}, 0.0F}, Case{{0, 0, 40, 40}, 1.0F}, Case{{0, 0, 4000, 4000}, 2.5F},
                        Case{{0, 0, 5, 5}, 0.5F}, Case{{0, 0, nan, 100}, 0.0F}, Case{{0, 0, -40, 40}, 0.0F}}) {
    EXPECT_FLOAT_EQ(paint::size_weight(c.rect), c.weight) << c.rect[2] << " x " << c.rect[3];
  }
}

TEST(MotionMeasures, SolidSurfaces) {
  Recording rec;
  rec.width = 100;
  rec.height = 100;
  paint::Paint image;
  image.node = 7;
  image.image = true;
  struct Case {
    const char* what;
    Snap snap;
    std::optional<paint::Paint> paint;
    bool solid;
  };
  paint::Paint at_six = image;
  at_six.image = false;
  at_six.fill_alpha = 0.6F;
  paint::Paint filled = at_six;
  filled.fill_alpha = 0.61F;
  const Case cases[] = {
      {"an image at half opacity", {{10, 10, 8, 8}, 0.5F, 0}, image, true},
      {"opacity 0.4", {{10, 10, 50, 50}, 0.4F, 0}, image, false},
      {"smaller than 8 by 8", {{10, 10, 8, 7.9F}, 0.5F, 0}, image, false},
      {"leaving", {{10, 10, 50, 50}, 1.0F, 1}, image, false},
      {"flag 2", {{10, 10, 50, 50}, 1.0F, 4}, image, false},
      {"flag 3", {{10, 10, 50, 50}, 1.0F, 8}, image, false},
      {"flag 1 is no bar", {{10, 10, 50, 50}, 1.0F, 2}, image, true},
      {"a fill alpha of exactly 0.6", {{10, 10, 50, 50}, 1.0F, 0}, at_six, false},
      {"a fill alpha above 0.6", {{10, 10, 50, 50}, 1.0F, 0}, filled, true},
      {"wholly outside", {{150, 10, 50, 50}, 1.0F, 0}, image, false},
      {"one square point inside", {{99, 99, 50, 50}, 1.0F, 0}, image, true},
      {"no paint record", {{10, 10, 50, 50}, 1.0F, 0}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Track t;
    t.samples = {{3, Snap{}}, {5, c.snap}};
    t.paints = {image, c.paint};
    const auto surface = painted::solid_surface(rec, 5, 2, t);
    EXPECT_EQ(surface.has_value(), c.solid) << c.what;
    if (surface) EXPECT_EQ(*surface, (painted::SolidSurface{2, 7, c.snap.rect})) << c.what;
  }
  Track t;
  t.samples = {{5, Snap{{10, 10, 50, 50}, 1.0F, 0}}};
  t.paints = {image};
  EXPECT_EQ(painted::solid_surface(rec, 4, 0, t), std::nullopt) << "no sample in that frame";
  ASSERT_TRUE(painted::solid_surface(rec, 5, 0, t).has_value());
  rec.thresholds.clear();
  EXPECT_EQ(painted::solid_surface(rec, 5, 0, t), std::nullopt) << "no faint threshold";
}

}  // namespace
}  // namespace kivra::motion_gate::check
