#include "support/x11_image.hpp"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace support {

namespace {

// The channel's 8-bit value under a TrueColor mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

std::vector<std::uint8_t> x11_rgba(std::uint64_t window, int x, int y, unsigned width, unsigned height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  std::vector<std::uint8_t> rgba;
  // A window that is gone raises BadMatch or BadWindow; the handler keeps the test running.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window target = window != 0 ? static_cast<Window>(window) : DefaultRootWindow(display);
  if (XImage* image = XGetImage(display, target, x, y, width, height, AllPlanes, ZPixmap)) {
    rgba.reserve(std::size_t{width} * height * 4);
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
        rgba.insert(rgba.end(), {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                 channel(pixel, image->blue_mask), 255});
      }
    }
    XDestroyImage(image);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return rgba;
}

std::vector<std::uint8_t> x11_bounding_mask(std::uint64_t window, int x, int y, unsigned width, unsigned height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  std::vector<std::uint8_t> mask;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int count = 0;
  int ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(display, static_cast<Window>(window), ShapeBounding, &count, &ordering)) {
    mask.assign(std::size_t{width} * height, 0);
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      for (int row = std::max<int>(r.y, y); row < std::min<int>(r.y + r.height, y + static_cast<int>(height)); ++row) {
        for (int col = std::max<int>(r.x, x); col < std::min<int>(r.x + r.width, x + static_cast<int>(width)); ++col) {
          mask[static_cast<std::size_t>(row - y) * width + static_cast<std::size_t>(col - x)] = 1;
        }
      }
    }
    XFree(rects);
  } else if (count == 0) {
    // A window cut to nothing (or one the server does not know).
    mask.assign(std::size_t{width} * height, 0);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return mask;
}

bool x11_input_contains(std::uint64_t window, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool inside = false;
  int count = 0;
  int ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(display, static_cast<Window>(window), ShapeInput, &count, &ordering)) {
    for (int i = 0; i < count && !inside; ++i) {
      const XRectangle& r = rects[i];
      inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    }
    XFree(rects);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return inside;
}

}  // namespace support
