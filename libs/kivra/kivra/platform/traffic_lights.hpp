#pragma once
// Where a window asks for its close, minimise and maximise buttons, in points from its top-left.
// The registry keeps each window's wish while the window's `Spot` lives. X11 windows have no
// standard buttons in their content: the window manager draws them in its own frame, outside
// the window, so applying a position finds nothing to move and changes nothing, as on a
// borderless window.

#include <cstdint>
#include <optional>
#include <utility>

namespace kivra::platform::traffic_lights {

struct Position {
  double x = 0.0;
  double y = 0.0;  // from the top edge to the buttons
  friend bool operator==(const Position&, const Position&) = default;
};

// Stores the position for `window` (the window object's address) and applies it at once. Main
// thread.
void place(const void* window, double x, double y);

// The position registered for `window`, if any. Main thread.
std::optional<Position> registered(const void* window);

// A window's hold on its registry entry: dropping it removes the entry.
class Spot {
 public:
  // None for a window the window system has not made (`native_window` 0).
  static std::optional<Spot> make(const void* window, std::uint64_t native_window);
  Spot(Spot&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
  Spot& operator=(Spot&& other) noexcept;
  Spot(const Spot&) = delete;
  Spot& operator=(const Spot&) = delete;
  ~Spot();

 private:
  explicit Spot(const void* window) : window_(window) {}
  const void* window_;
};

}  // namespace kivra::platform::traffic_lights
