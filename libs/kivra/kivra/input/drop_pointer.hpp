#pragma once
// The pointer over a window while files are dragged across it, when no pointer-move events
// arrive: the global pointer position read outside the event stream, in window points.

#include <optional>
#include <utility>

namespace kivra::input::drop_pointer {

// What the window layer reads of its window: the global pointer and the window's origin in
// pixels, and its pixel scale.
struct Probe {
  int pointer_x = 0;
  int pointer_y = 0;
  int window_x = 0;
  int window_y = 0;
  float scale = 1.0F;
};

struct DropPointer {
  // Window points, y growing downwards; none without a window.
  static std::optional<std::pair<float, float>> sample(const std::optional<Probe>& window) {
    if (!window) return std::nullopt;
    const float scale = window->scale > 0.0F ? window->scale : 1.0F;
    return std::pair{static_cast<float>(window->pointer_x - window->window_x) / scale,
                     static_cast<float>(window->pointer_y - window->window_y) / scale};
  }
};

}  // namespace kivra::input::drop_pointer
