#pragma once
// The active displays and the pointer, in global points (origin at the main display's top left,
// y downwards), and which display holds a point or a rectangle.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "marvex_capture/capture/platform.hpp"

namespace marvex_capture::screens {

using Rect = capture::platform::Rect;

struct Screen {
  Rect frame;
  Rect visible_frame;  // equal to the frame
  double scale = 2;    // pixels per point
  std::uint32_t display_id = 0;
};

// Displays without area are left out; those at the origin come first.
std::vector<Screen> displays();
std::optional<std::pair<double, double>> pointer();

// Left and top edges inside, right and bottom outside; off every display, the nearest one.
std::optional<std::size_t> index_at(const std::vector<Screen>& screens, double x, double y);
std::optional<std::size_t> index_for_rect(const std::vector<Screen>& screens, const Rect& rect);

// The half-open containment that every display choice uses.
bool contains(const Rect& frame, double x, double y);

}  // namespace marvex_capture::screens
