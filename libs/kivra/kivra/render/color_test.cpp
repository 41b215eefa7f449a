#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kivra/render/color.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::color {
namespace {

TEST(ColorHex, AcceptedForms) {
  EXPECT_EQ(hex("#fff"), (Color{1, 1, 1, 1}));
  EXPECT_EQ(hex("#FFF"), hex("#fff"));
  EXPECT_EQ(hex("#000000"), (Color{0, 0, 0, 1}));
  EXPECT_EQ(hex("#00000000"), Color{});
  const Color grey = *hex("#80808080");
  EXPECT_NEAR(grey.r, 0.2158605F, 1e-6);
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_NEAR(grey.a, 128.0F / 255.0F, 1e-7);
}

TEST(ColorHex, RefusedForms) {
  for (const char* text : {"", "fff", "#ff", "#ffff", "#fffff", "#ggg", "#ff ff ff", "#ff\xc3\xa9", "#\xe2\x82\xac\x66"}) {
    EXPECT_FALSE(hex(text)) << text;
  }
}

TEST(ColorHex, FormattingRoundTripsEveryByte) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    std::string text = "#";
    for (int i = 0; i < 4; ++i) {
      const int byte = (v + i * 61) % 256;
      text += DIGITS[byte >> 4];
      text += DIGITS[byte & 15];
    }
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex(text)->hex(), lower);
  }
  EXPECT_EQ((Color{1, 1, 1, 1}).hex(), "#ffffffff");
  EXPECT_EQ((Color{-1, std::nanf(""), 2, 0.5F}).hex(), "#0000ff80");
}

TEST(ColorOklch, StaysInGamut) {
  const Color blue = oklch(0.6F, 0.17F, 256.0F);
  EXPECT_GT(blue.b, blue.r);
  EXPECT_GT(blue.b, blue.g);
  EXPECT_EQ(blue.a, 1.0F);
  const Color wide = oklch(1.0F, 0.4F, 0.0F);
  for (float c : {wide.r, wide.g, wide.b}) {
    EXPECT_GE(c, 0.0F);
    EXPECT_LE(c, 1.0F);
  }
  EXPECT_EQ(oklcha(0.5F, 0.0F, 0.0F, 2.0F).a, 1.0F);
  EXPECT_EQ(oklcha(0.5F, 0.0F, 0.0F, -1.0F).a, 0.0F);
}

TEST(ColorLanes, PremultipliedOklab) {
  using Lanes = kivra_motion::value::Animatable<Color>;
  std::array<float, 4> lanes{};
  Lanes::write_lanes(Color{1, 0, 0, 0.5F}, lanes);
  EXPECT_EQ(lanes[3], 0.5F);
  const Color back = Lanes::read_lanes(lanes);
  EXPECT_NEAR(back.r, 1.0F, 1e-4);
  EXPECT_NEAR(back.g, 0.0F, 1e-4);
  EXPECT_NEAR(back.b, 0.0F, 1e-4);
  EXPECT_EQ(back.a, 0.5F);
  for (float alpha : {0.0F, -0.5F}) {
    EXPECT_EQ(Lanes::read_lanes(std::array<float, 4>{0.5F, 0.1F, 0.1F, alpha}), Color{});
  }
}

// A colour property animates through the motion scene in its own lanes: a fade to transparent
// keeps its hue all the way, and a request for the colour it already heads to moves nothing.
TEST(ColorLanes, AnimateThroughTheScene) {
  namespace scene = kivra_motion::scene;
  scene::Scene s;
  const scene::NodeId id{5};
  const scene::PropId fill{64};
  s.insert(id, scene::InsertSpec{}, false);
  EXPECT_EQ(s.value<Color>(id, fill), std::nullopt) << "no track, no base for a runtime property";
  const Color red{1, 0, 0, 1};
  s.set(id, fill, scene::kFillUnit, red);
  ASSERT_TRUE(s.value<Color>(id, fill).has_value());
  s.animate(id, fill, scene::kFillUnit, scene::spring_spec(0.3F, 0.0F), Color{1, 0, 0, 0});
  ASSERT_TRUE(s.store.has_live_track(id, fill));
  double t = 0.0;
  s.set_time(t);
  s.frame();
  bool part_way = false;
  while (s.store.has_live_track(id, fill) && t < 5.0) {
    t += 1.0 / 60;
    s.set_time(t);
    s.frame();
    const Color now = *s.value<Color>(id, fill);
    if (now.a > 0.02F && now.a < 0.98F) {
      part_way = true;
      EXPECT_NEAR(now.r, 1.0F, 1e-3) << "at " << t;
      EXPECT_NEAR(now.g, 0.0F, 1e-3) << "at " << t;
    }
  }
  EXPECT_TRUE(part_way);
  EXPECT_LT(t, 5.0) << "settles";
  EXPECT_EQ(s.value<Color>(id, fill)->a, 0.0F);
  s.animate(id, fill, scene::kFillUnit, scene::spring_spec(0.3F, 0.0F), Color{1, 0, 0, 0});
  EXPECT_FALSE(s.store.has_live_track(id, fill)) << "already there";
  EXPECT_EQ(s.value<Color>(scene::NodeId{6}, fill), std::nullopt) << "not in the scene";
}

}  // namespace
}  // namespace kivra::color
