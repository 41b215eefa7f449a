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

  // Takes an image's size and rows; rows that do not hold width × height pixels stop the
  // program, since every reader trusts the size.
  void set(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes);
};

}  // namespace kivra::pixels
