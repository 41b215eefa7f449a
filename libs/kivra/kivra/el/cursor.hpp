#pragma once
// The pointer cursor an element asks for: one of the framework's kinds or a custom image.

#include <cstdint>

#include "kivra/render/rc.hpp"

namespace kivra::pixels {
struct Pixels;
}

namespace kivra::cursor {

enum class CursorKind : std::uint8_t {
  Arrow = 0,
  Pointer = 1,  // the pointing hand
  Text = 2,     // the I-beam
  Grab = 3,
  Grabbing = 4,
  ColumnResize = 5,
  RowResize = 6,
  NotAllowed = 7,
  Move = 8,
  Crosshair = 9,
  Invisible = 10,  // a transparent 16 x 16 image
  Image = 11,      // `image` with its hot spot
};

struct Cursor {
  CursorKind kind = CursorKind::Arrow;
  Rc<const pixels::Pixels> image;  // Image only
  float hot_x = 0.0F;
  float hot_y = 0.0F;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

}  // namespace kivra::cursor
