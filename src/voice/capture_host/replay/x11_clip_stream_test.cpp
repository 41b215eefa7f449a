#include "capture_host/replay/x11_clip_stream.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavrin::capture_host::replay {
namespace {

TEST(ClipPixelSize, EvenSidesTheLongerAtMost2560) {
  struct Case {
    double width, height, scale;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  const Case cases[] = {
      {1920, 1080, 1, std::pair{1920u, 1080u}},
      {1511, 981, 1, std::pair{1510u, 980u}},     // odd sides round down to even
      {5120, 2880, 1, std::pair{2560u, 1440u}},   // the longer side brought to 2560
      {3024, 1964, 2, std::pair{2560u, 1662u}},
      {1, 1080, 1, std::nullopt},                  // below 2 pixels
      {std::numeric_limits<double>::infinity(), 1080, 1, std::nullopt},
      {2, 2, 1, std::pair{2u, 2u}},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_pixel_size(c.width, c.height, c.scale), c.size) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace tavrin::capture_host::replay
