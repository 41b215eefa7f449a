#include "base/pcm16.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base::pcm16 {
namespace {

// Clamped, scaled by 32767 and rounded half away from zero; what is not finite is silence.
TEST(Pcm16, RoundsHalvesAwayFromZeroWithinTheClampedRange) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{0.0F, 0},         {1.0F, 32767},       {-1.0F, -32767},     {1.5F, 32767},     {-2.0F, -32767},
               {0.5F, 16384} /* 16383.5 */, {-0.5F, -16384},     {0.25F, 8192},       {1.0F / 32767.0F * 0.49F, 0},
               {std::nanf(""), 0}, {inf, 0},            {-inf, 0}};
  for (const auto& c : cases) EXPECT_EQ(from_float(c.in), c.out) << c.in;
  std::vector<std::uint8_t> bytes = {9};
  append_le(std::vector<float>{1.0F, -1.0F, 0.5F}, bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 0xFF, 0x7F, 0x01, 0x80, 0x00, 0x40}));
}

}  // namespace
}  // namespace base::pcm16
