#pragma once
// The pointer cursor an element asks for: one of twelve kinds, `Image` with a custom picture.

#include <cstdint>
#include <span>

namespace kivra::cursor {

enum class CursorKind : std::uint8_t {
  Default = 0,  // the arrow
  Pointer = 1,  // the pointing hand
  Text = 2,     // the I-beam
  Grab = 3,
  Grabbing = 4,
  NotAllowed = 5,
  Move = 6,
  ColResize = 7,
  RowResize = 8,
  Crosshair = 9,
  Hidden = 10,
  Image = 11,  // `image`
};

// A custom cursor picture: PNG bytes borrowed for the whole run (built-in data, never copied or
// freed) and the hot spot in points from the top-left corner.
struct CursorImage {
  std::span<const std::uint8_t> png;
  float hot_x = 0.0F;
  float hot_y = 0.0F;
  // Hot spots equal bit for bit (0.0 is not -0.0), and the same bytes: the same storage, or
  // equal contents.
  friend bool operator==(const CursorImage& a, const CursorImage& b);
};

struct Cursor {
  CursorKind kind = CursorKind::Default;
  CursorImage image;  // Image only
  friend bool operator==(const Cursor& a, const Cursor& b) {
    return a.kind == b.kind && (a.kind != CursorKind::Image || a.image == b.image);
  }
};

}  // namespace kivra::cursor
