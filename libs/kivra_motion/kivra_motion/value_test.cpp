#include "kivra_motion/value.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kivra_motion::value {
namespace {

template <class T>
std::array<float, 4> lanes_of(const T& v) {
  std::array<float, 4> out{};
  Animatable<T>::write_lanes(v, out);
  return out;
}

TEST(Animatable, ColoursAnimateInPremultipliedOklab) {
  const auto white = lanes_of(Color{1, 1, 1, 1});
  EXPECT_NEAR(white[0], 1.0F, 1e-4F);
  EXPECT_NEAR(white[1], 0.0F, 1e-4F);
  EXPECT_NEAR(white[2], 0.0F, 1e-4F);
  EXPECT_EQ(white[3], 1.0F);
  const Color back = Animatable<Color>::read_lanes(white);
  EXPECT_NEAR(back.r, 1.0F, 1e-5F);
  EXPECT_NEAR(back.g, 1.0F, 1e-5F);
  EXPECT_NEAR(back.b, 1.0F, 1e-5F);

  EXPECT_EQ(lanes_of(Color{0.3F, 0.6F, 0.9F, 0.0F}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(Animatable<Color>::read_lanes(std::array<float, 4>{0.5F, 0.1F, 0.1F, 0.0F}), (Color{0, 0, 0, 0}));

  // Alpha above one reads as one, with L, a and b divided by the lane's alpha.
  const auto grey = lanes_of(Color{0.5F, 0.5F, 0.5F, 1.0F});
  const Color doubled = Animatable<Color>::read_lanes(std::array<float, 4>{grey[0], grey[1], grey[2], 2.0F});
  EXPECT_EQ(doubled.a, 1.0F);
  const Color halved = Animatable<Color>::read_lanes(std::array<float, 4>{grey[0] / 2, grey[1] / 2, grey[2] / 2, 1.0F});
  EXPECT_NEAR(doubled.r, halved.r, 1e-5F);

  // Halfway between transparent and opaque red is red at half alpha, not a darker red.
  const auto red = lanes_of(Color{1, 0, 0, 1});
  const auto clear = lanes_of(Color{1, 0, 0, 0});
  std::array<float, 4> mid{};
  for (int i = 0; i < 4; ++i) mid[i] = (red[i] + clear[i]) / 2;
  const Color half = Animatable<Color>::read_lanes(mid);
  EXPECT_NEAR(half.r, 1.0F, 1e-4F);
  EXPECT_NEAR(half.g, 0.0F, 1e-4F);
  EXPECT_NEAR(half.b, 0.0F, 1e-4F);
  EXPECT_FLOAT_EQ(half.a, 0.5F);

  // Out of gamut: each channel is clamped to [0, 1].
  const Color bright = Animatable<Color>::read_lanes(std::array<float, 4>{1.5F, 0.3F, -0.2F, 1.0F});
  for (float c : {bright.r, bright.g, bright.b}) {
    EXPECT_GE(c, 0.0F);
    EXPECT_LE(c, 1.0F);
  }
  EXPECT_NEAR(bright.r, 1.0F, 1e-6F);
}

TEST(Animatable, RectanglesAnimateTheirEdges) {
  EXPECT_EQ(lanes_of(Rect{10, 20, 30, 40}), (std::array<float, 4>{10, 20, 40, 60}));
  EXPECT_EQ(Animatable<Rect>::read_lanes(std::array<float, 4>{10, 20, 40, 60}), (Rect{10, 20, 30, 40}));
  EXPECT_EQ(lanes_of(Corners{{1, 2, 3, 4}}), (std::array<float, 4>{1, 2, 3, 4}));
  static_assert(AnimatableValue<float> && AnimatableValue<std::array<float, 2>> && AnimatableValue<Rect> &&
                AnimatableValue<Corners> && AnimatableValue<Color>);
}

TEST(AnimatableDeathTest, ShortSlicesStop) {
  std::array<float, 2> two{};
  EXPECT_DEATH(Animatable<Rect>::write_lanes(Rect{}, two), "range end index 4 out of range for slice of length 2");
  EXPECT_DEATH(Animatable<Color>::read_lanes(two), "index out of bounds: the len is 2 but the index is 3");
}

}  // namespace
}  // namespace kivra_motion::value
