#include "vision/rect.hpp"

#include "base/json_record.hpp"

namespace tavrin::vision {

const base::json::Record<Rect>& json_record(base::json::For<Rect>) {
  using base::json::field;
  static const auto record =
      base::json::record<Rect>("Rect", field("x", &Rect::x).required(), field("y", &Rect::y).required(),
                               field("w", &Rect::w).required(), field("h", &Rect::h).required());
  return record;
}

}  // namespace tavrin::vision
