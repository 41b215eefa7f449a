#pragma once
// Pixels read straight from the X server with XGetImage: fast enough to catch a look that shows
// for a fraction of a second, which a screenshot program started per probe can miss.

#include <cstdint>
#include <vector>

namespace support {

// The RGBA rows (alpha 255) of the w × h area at (x, y) of `window`, or of the root window when
// it is 0, on the display that DISPLAY names; empty when the area cannot be read.
std::vector<std::uint8_t> x11_rgba(std::uint64_t window, int x, int y, unsigned width, unsigned height);

// One byte for each pixel of the same area of `window`: 1 inside its bounding shape (XShape),
// where the screen shows the window, 0 where it shows what lies under it; empty when unreadable.
std::vector<std::uint8_t> x11_bounding_mask(std::uint64_t window, int x, int y, unsigned width, unsigned height);

// Whether a click at (x, y) of `window` reaches it: the point lies inside its input shape (XShape),
// the whole window unless its owner cut it. False when the window cannot be read.
bool x11_input_contains(std::uint64_t window, int x, int y);

}  // namespace support
