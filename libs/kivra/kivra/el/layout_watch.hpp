#pragma once
// The scroll position handed to scroll-watch callbacks after layout.

namespace kivra::el::layout_watch {

struct ScrollPos {
  float x = 0.0F;
  float y = 0.0F;  // with the bottom slack
  float max_x = 0.0F;
  float max_y = 0.0F;
  float content_width = 0.0F;
  float content_height = 0.0F;
  float viewport_width = 0.0F;
  float viewport_height = 0.0F;
  friend bool operator==(const ScrollPos&, const ScrollPos&) = default;
};

}  // namespace kivra::el::layout_watch
