#pragma once
// A window's options (where it opens, how large, its limits and its kind of frame) and the
// window library's attributes they make when the host creates the native window.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kivra/shortcuts/parse.hpp"

namespace kivra::windows {

enum class WindowLevel : std::uint8_t { normal = 0, always_on_top = 1 };

using PointSize = std::pair<float, float>;

// Rounded corners of a transparent, frameless window: the window itself is cut to them.
struct WindowShape {
  bool rounded = false;
  float corner_radius = 0.0F;  // points
  bool circular = false;       // otherwise continuous, as the renderer draws them
};

// The attributes a native window is created with. Sizes in points unless they say pixels.
struct WindowAttributes {
  std::string title;
  PointSize min_inner_size{420, 400};
  std::optional<PointSize> max_inner_size;
  // The initial inner size: in pixels when the options gave one, else in points.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size_pixels;
  PointSize inner_size_points{0, 0};
  // None: the window library centres the window.
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  // The smallest inner size the window opens at to fit a screen's work area.
  PointSize fit_min_inner_size{420, 400};
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool visible = true;
  WindowLevel level = WindowLevel::normal;
};

struct WindowOptions {
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // physical pixels
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;    // inner, physical pixels
  std::optional<PointSize> min_size;                              // inner, points
  std::optional<PointSize> max_size;                              // inner, points
  // A window without a position opens inside its screen's work area (_NET_WORKAREA, else the
  // screen): where its size does not fit there, it opens at the work area's size, as long as
  // that holds this size (its minimum when none), its own limits lowered to the size it opened
  // at. Under this size it keeps its own size, off the area.
  std::optional<PointSize> fit_min_size;                          // inner, points
  bool transparent = false;
  bool borderless = false;
  WindowLevel level = WindowLevel::normal;
  bool resizable = true;
  bool opens_visible = true;
  // The window's height follows the scene's content: a resize the host did not ask for releases
  // the height the content locked.
  bool content_fit = false;
  // Pointer events pass through the window to whatever is below it.
  bool click_through = false;
  WindowShape shape;
  // Kivra's own "Playground" item in the View menu, which toggles the playground, on this shortcut
  // when one is given; `App::playground` sets it from the configuration's enabled flag, and an app
  // with a row of its own for it turns it off.
  bool playground = false;
  std::optional<shortcuts::parse::Shortcut> playground_shortcut;

  // The minimum is the options', else the caller's default, else 420 by 400 points, and never
  // above the maximum.
  WindowAttributes attributes(std::string title, std::optional<PointSize> default_min_size, bool visible,
                              float width, float height) const;
};

// The inner size a window of `size` opens at on a work area of `area` whose frame adds `frame`
// (all in points): the area less the frame on each axis where the window does not fit, when that
// is at least `fit_min` on both axes; none when the window fits, or when the area is too small
// to fit it to.
std::optional<PointSize> fitted_size(PointSize size, PointSize fit_min, PointSize area, PointSize frame = {0, 0});

}  // namespace kivra::windows
