#pragma once
// The pointer cursor an element asks for: one of the framework's kinds or a custom image.

#include <cstdint>

#include "kivra/rc.hpp"

namespace kivra::pixels {
struct Pixels;
}

namespace kivra::cursor {

enum class CursorKind : std::uint8_t {
  Arrow,
  Pointer,
  Text,
  Grab,
  Grabbing,
  ColumnResize,
  RowResize,
  Crosshair,
  NotAllowed,
};

struct Cursor {
  CursorKind kind = CursorKind::Arrow;
  Rc<const pixels::Pixels> image;  // set: the custom image, `kind` unused
  float hot_x = 0.0F;
  float hot_y = 0.0F;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

}  // namespace kivra::cursor
