#pragma once
// What a recording or a screenshot captures: a display, a window, or a region of a display.

#include <cstdint>
#include <string>
#include <variant>

namespace capture_core {

// In points. A region's rectangle is relative to its display's top-left corner; a recorded
// source's frame is in global screen points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Display {
  std::uint32_t id = 0;
  friend bool operator==(const Display&, const Display&) = default;
};
struct Window {
  std::uint32_t id = 0;
  friend bool operator==(const Window&, const Window&) = default;
};
struct Region {
  std::uint32_t display = 0;
  Rect rect;
  friend bool operator==(const Region&, const Region&) = default;
};

using CaptureSource = std::variant<Display, Window, Region>;

// The debug forms the error texts carry: "Rect { x: 10.0, y: 20.0, width: 0.5, height: 2.0 }",
// "Window(42)", "Region { display: 1, rect: Rect { … } }".
std::string debug_text(const Rect& rect);
std::string debug_text(const CaptureSource& source);
// A float in its shortest round-trip form, with ".0" kept on whole values.
std::string shortest_text(double value);

}  // namespace capture_core
