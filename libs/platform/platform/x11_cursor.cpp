#include "platform/x11_cursor.hpp"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace platform::x11::cursor {

namespace {

// Our connection, opened on first use and kept for the run.
Display* connection() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// Whether the server has XFixes 2 (cursor names and images), asked once: its requests are
// refused until the client told its version.
bool fixes(Display* display) {
  static const bool has = [display] {
    int event_base = 0;
    int error_base = 0;
    int major = 2;
    int minor = 0;
    return XFixesQueryExtension(display, &event_base, &error_base) != 0 &&
           XFixesQueryVersion(display, &major, &minor) != 0 && major >= 2;
  }();
  return has;
}

}  // namespace

std::expected<CursorId, std::string> from_premultiplied(std::span<const std::uint32_t> argb, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t hot_x,
                                                        std::uint32_t hot_y) {
  Display* display = connection();
  if (display == nullptr) return std::unexpected(std::string("there is no X display"));
  if (width == 0 || height == 0 || argb.size() < std::size_t{width} * height) {
    return std::unexpected(std::string("the X server refused the cursor image"));
  }
  XcursorImage* image = XcursorImageCreate(static_cast<int>(width), static_cast<int>(height));
  if (image == nullptr) return std::unexpected(std::string("the X server refused the cursor image"));
  image->xhot = std::min(hot_x, width - 1);
  image->yhot = std::min(hot_y, height - 1);
  std::copy_n(argb.begin(), std::size_t{width} * height, image->pixels);
  const Cursor made = XcursorImageLoadCursor(display, image);
  XcursorImageDestroy(image);
  XFlush(display);
  if (made == 0) return std::unexpected(std::string("the X server refused the cursor image"));
  return made;
}

CursorId named(const char* name) {
  Display* display = connection();
  if (display == nullptr) return 0;
  Cursor made = XcursorLibraryLoadCursor(display, name);
  if (made == 0) {
    // No theme has it: the core cursor font's shape of that name, when there is one.
    const int shape = XcursorLibraryShape(name);
    if (shape >= 0) made = XCreateFontCursor(display, static_cast<unsigned>(shape));
  }
  if (made != 0 && fixes(display)) XFixesSetCursorName(display, made, name);
  return made;
}

CursorId blank() {
  static const CursorId made = [] {
    const std::uint32_t clear = 0;
    return from_premultiplied(std::span(&clear, 1), 1, 1, 0, 0).value_or(0);
  }();
  return made;
}

void define(unsigned long window, CursorId cursor) {
  Display* display = connection();
  if (display == nullptr || window == 0) return;
  XDefineCursor(display, window, cursor);
  XFlush(display);
}

void release(CursorId cursor) {
  Display* display = connection();
  if (display != nullptr && cursor != 0) XFreeCursor(display, cursor);
}

std::optional<Shown> shown() {
  Display* display = connection();
  if (display == nullptr) return std::nullopt;
  if (!fixes(display)) return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return std::nullopt;
  Shown out;
  if (image->name != nullptr) out.name = image->name;
  out.width = image->width;
  out.height = image->height;
  out.hot_x = image->xhot;
  out.hot_y = image->yhot;
  // XFixes hands the pixels as longs, 32 bits of each used.
  out.argb.reserve(std::size_t{out.width} * out.height);
  for (std::size_t i = 0; i < std::size_t{out.width} * out.height; ++i) {
    out.argb.push_back(static_cast<std::uint32_t>(image->pixels[i]));
  }
  XFree(image);
  return out;
}

}  // namespace platform::x11::cursor
