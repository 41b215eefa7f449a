#include "kivra/flight/text_flight.hpp"

#include <gtest/gtest.h>

namespace kivra::flight {
namespace {

TextFlight flying(const Extent& from) { return TextFlight::new_("a/title", "b/title", from, {0, 0, 100, 20}, {}, 2.0F, 1.0); }

TEST(TextFlight, ItTravelsOnItsSpringAndLandsWhenTheSegmentEnds) {
  TextFlight f = flying({0, 0, 100, 20});
  const Extent landing{200, 100, 100, 20};
  EXPECT_EQ(f.progress(false, 1.0), 0.0F);
  EXPECT_FALSE(f.measure(landing, false, 1.1));
  EXPECT_GT(f.current.x, 0.0F);
  EXPECT_LT(f.current.x, 200.0F);
  const double end = f.progress_spring.segments[0].end;
  EXPECT_GT(end, 1.1);
  EXPECT_LE(end, 1.0 + 2.0 * kFlightDuration) << "a 0.32 s spring";
  EXPECT_FALSE(f.measure(landing, false, end - 0.001));
  EXPECT_TRUE(f.measure(landing, false, end));
  EXPECT_TRUE(f.departs("root/a/#2/title", "title"));
  EXPECT_TRUE(f.lands("root/b/title", "title"));
  EXPECT_FALSE(f.lands("root/a/title", "title"));
}

TEST(TextFlight, AlphasFadeByTheLandingsLineHeight) {
  TextFlight f = flying({0, 0, 100, 20});
  // Progress runs on the spring; find the times at which it passes a quarter and its ends.
  const auto at_progress = [&](float p) {
    double t = 1.0;
    while (f.progress(false, t) < p) t += 0.0005;
    return t;
  };
  const Extent taller{0, 0, 100, 30};
  const double quarter = at_progress(0.25F);
  EXPECT_EQ(f.alphas(taller, false, quarter).first, 0.0F) << "a taller landing: the departure is gone at a quarter";
  EXPECT_EQ(f.alphas(taller, false, at_progress(0.09F)).second, 0.0F);
  EXPECT_GT(f.alphas(taller, false, at_progress(0.2F)).second, 0.0F);
  EXPECT_EQ(f.alphas(taller, false, at_progress(0.41F)).second, 1.0F) << "fully in by 0.4";
  const Extent same{0, 0, 100, 21};
  EXPECT_GT(f.alphas(same, false, quarter).first, 0.0F) << "a landing within 2 points fades out more slowly";
}

TEST(TextFlight, UnderReducedMotionItCrossFadesInPlaceFor150Ms) {
  TextFlight f = flying({0, 0, 100, 20});
  const Extent landing{200, 100, 100, 20};
  for (double t = 1.0; t < 1.2; t += 0.01) {
    const auto [depart, land] = f.alphas(landing, true, t);
    EXPECT_NEAR(depart + land, 1.0F, 1e-6F) << t;
  }
  EXPECT_FALSE(f.measure(landing, true, 1.1));
  EXPECT_EQ(f.current, landing) << "it shows at the landing at once";
  EXPECT_TRUE(f.measure(landing, true, 1.15 + 1e-6));
}

TEST(TextFlight, TransformedScalesTheQuadAndKeepsTheAtlasRegion) {
  render::Instance glyph;
  glyph.rect = {20, 10, 8, 12};  // device pixels at scale 2
  glyph.uv = {5, 6, 8, 12};
  glyph.fill = {1, 1, 1, 1};
  const render::Instance moved = transformed(glyph, {0, 0, 50, 10}, {100, 50, 100, 20}, {0, 0, 300, 300}, {}, 2.0F, 0.5F);
  EXPECT_EQ(moved.rect, (render::Vec4{2 * (100 + 10 * 2.0F), 2 * (50 + 5 * 2.0F), 16, 24}));
  EXPECT_EQ(moved.uv, glyph.uv);
  EXPECT_EQ(moved.fill, (render::Vec4{0.5F, 0.5F, 0.5F, 0.5F}));
  EXPECT_EQ(moved.clip, (render::Vec4{0, 0, 600, 600}));
  const render::Instance thin = transformed(glyph, {0, 0, 0, 10}, {0, 0, 1, 10}, {0, 0, 10, 10}, {}, 2.0F, 1.0F);
  EXPECT_EQ(thin.rect[2], 8 * 100.0F) << "a zero-width departure counts as 0.01 wide";
}

}  // namespace
}  // namespace kivra::flight
