#pragma once
// A bitmap an element shows, and how it fits the element's box.

#include <cstdint>
#include <vector>

namespace kivra::pixels {

enum class Fit : std::uint8_t { Contain = 0, Cover = 1, Stretch = 2 };

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // premultiplied sRGB rows
};

}  // namespace kivra::pixels
