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
const base::json::Record<Rect>& json_record(base::json::For<Rect>);

}  // namespace tavrin::vision
