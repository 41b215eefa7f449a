// The screen-to-encoder conversion: known colours land on BT.601's limited-range values, the fast
// path matches the portable one byte for byte at every width and height (odd ones and short
// tails too), and an odd last column and row make their chroma blocks alone.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "capture_core/i420.hpp"

namespace capture_core::i420 {
namespace {

struct Picture420 {
  Picture420(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), y(std::size_t(w) * h), u(std::size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
  Planes planes() { return {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2}; }
  std::uint32_t width, height;
  std::vector<std::uint8_t> y, u, v;
};

std::vector<std::uint8_t> random_bgrx(std::uint32_t h, std::size_t stride, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(stride * h);
  for (auto& b : bytes) b = std::uint8_t(random());
  return bytes;
}

TEST(I420Conversion, SolidColoursTakeTheirLimitedRangeValues) {
  struct Case {
    std::uint8_t b, g, r;
    std::uint8_t y, u, v;
  };
  const Case cases[] = {
      {0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128}, {0, 0, 255, 82, 90, 240},
      {0, 255, 0, 144, 54, 34},      {255, 0, 0, 41, 240, 110},      {128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bgrx;
    for (int i = 0; i < 32 * 4; ++i) bgrx.insert(bgrx.end(), {c.b, c.g, c.r, 0});
    Picture420 out(32, 4);
    convert({bgrx.data(), 32 * 4, 32, 4}, out.planes());
    EXPECT_EQ(out.y, std::vector<std::uint8_t>(out.y.size(), c.y)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(out.u, std::vector<std::uint8_t>(out.u.size(), c.u)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(out.v, std::vector<std::uint8_t>(out.v.size(), c.v)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(I420Conversion, TheFastPathMatchesThePortableOneAtEverySize) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {2, 2},   {15, 3},  {16, 2},  {17, 5},
                                                           {31, 4},  {32, 6},  {47, 7},  {64, 1},  {1920, 4},
                                                           {1366, 9}};
  unsigned seed = 1;
  for (const auto& [w, h] : sizes) {
    const std::size_t stride = std::size_t(w) * 4 + 12;  // padded rows
    const auto bgrx = random_bgrx(h, stride, seed++);
    Picture420 fast(w, h), portable(w, h);
    convert({bgrx.data(), stride, w, h}, fast.planes());
    convert_portable({bgrx.data(), stride, w, h}, portable.planes());
    EXPECT_EQ(fast.y, portable.y) << w << "x" << h;
    EXPECT_EQ(fast.u, portable.u) << w << "x" << h;
    EXPECT_EQ(fast.v, portable.v) << w << "x" << h;
  }
}

// The chroma of a 2 × 2 picture of one colour.
std::pair<std::uint8_t, std::uint8_t> solid_chroma(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> bgrx;
  for (int i = 0; i < 4; ++i) bgrx.insert(bgrx.end(), {b, g, r, 0});
  Picture420 out(2, 2);
  convert({bgrx.data(), 8, 2, 2}, out.planes());
  return {out.u[0], out.v[0]};
}

TEST(I420Conversion, AnOddLastColumnAndRowCountTwiceInTheirBlock) {
  // 3 × 3: the right column blue, the bottom row red (so the corner magenta), the rest grey.
  std::vector<std::uint8_t> bgrx;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t blue = x == 2 ? 255 : 0, red = y == 2 ? 255 : 0;
      const bool grey = x < 2 && y < 2;
      bgrx.insert(bgrx.end(), {grey ? std::uint8_t(100) : blue, grey ? std::uint8_t(100) : std::uint8_t(0),
                               grey ? std::uint8_t(100) : red, 0});
    }
  Picture420 out(3, 3);
  convert({bgrx.data(), 12, 3, 3}, out.planes());
  const std::pair<std::uint8_t, std::uint8_t> blocks[] = {
      solid_chroma(100, 100, 100), solid_chroma(255, 0, 0), solid_chroma(0, 0, 255), solid_chroma(255, 0, 255)};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(std::pair(out.u[i], out.v[i]), blocks[i]) << "block " << i;
}

}  // namespace
}  // namespace capture_core::i420
