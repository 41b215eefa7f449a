#pragma once
// The bounding box of a tile or a face the vision pipeline observed ("bbox"), read as an object
// {"x", "y", "w", "h"} or as an array of four numbers. No range is imposed: the pipeline's
// values stand as read.

#include "base/json.hpp"

namespace tavrin::vision {

struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
constexpr auto json_record(base::json::For<Rect>) {
  using base::json::field;
  return base::json::record<Rect>("Rect", field("x", &Rect::x).required(), field("y", &Rect::y).required(),
                                  field("w", &Rect::w).required(), field("h", &Rect::h).required());
}

}  // namespace tavrin::vision
