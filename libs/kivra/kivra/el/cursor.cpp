#include "kivra/el/cursor.hpp"

#include <algorithm>
#include <bit>

namespace kivra::cursor {

bool operator==(const CursorImage& a, const CursorImage& b) {
  if (std::bit_cast<std::uint32_t>(a.hot_x) != std::bit_cast<std::uint32_t>(b.hot_x) ||
      std::bit_cast<std::uint32_t>(a.hot_y) != std::bit_cast<std::uint32_t>(b.hot_y)) {
    return false;
  }
  if (a.png.size() != b.png.size()) return false;
  return a.png.data() == b.png.data() || std::equal(a.png.begin(), a.png.end(), b.png.begin());
}

}  // namespace kivra::cursor
