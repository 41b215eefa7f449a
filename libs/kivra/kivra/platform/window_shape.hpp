#pragma once
// The shape of a transparent, frameless window with rounded corners: X11 has no layer to round,
// so the window's bounding region (XShape) is cut to the rounded rectangle at its pixel size, with
// circular or continuous corners drawn by the same curve as the renderer's. A window that cannot
// be see-through at all (no compositing manager) is cut to what its frame covers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11_native_window.hpp"

namespace kivra::platform::window_shape {

// The rows of a `width` × `height` pixel rectangle whose corners of `radius` pixels are cut away:
// one rectangle for each run of rows that keeps the same width. A pixel is kept when its centre
// lies inside the curve.
std::vector<::platform::x11::InputRect> rounded_rows(int width, int height, float radius, bool circular);

// What a frame of premultiplied ARGB words (`width` per row, no padding) covers: the runs of
// pixels whose alpha is at least `threshold`, one rectangle per run, and a run that repeats on the
// rows below grows down instead of starting again. Empty when nothing is covered.
std::vector<::platform::x11::InputRect> alpha_rows(const std::uint32_t* argb, int width, int height,
                                                   std::uint8_t threshold = 128);

// Cuts the window to its rounded shape when it is transparent, frameless and asks for rounded
// corners; otherwise leaves it alone. `scale` turns the radius into pixels. The error text when the
// X server cannot shape windows.
struct Corners {
  bool rounded = false;
  float radius = 0.0F;  // points
  bool circular = false;
};
std::optional<std::string> apply_corners(void* display, unsigned long window, const Corners& corners, bool transparent,
                                         bool frameless, int width, int height, float scale);

// Whether the system shadow has to be recomputed after a shape change: never here, since window
// managers draw their own shadows around X11 windows.
inline bool resamples(bool /*transparent*/) { return false; }

}  // namespace kivra::platform::window_shape
