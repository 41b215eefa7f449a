#pragma once
// What another X client sees of a drag's picture: the override-redirect window of type
// _NET_WM_WINDOW_TYPE_DND mapped on the root while a drag shows one.

#include <X11/Xlib.h>

#include <optional>

namespace x11test {

struct SeenPicture {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<SeenPicture> drag_picture_on_screen(::Display* d);

// The colour on the screen at a root point, 0xRRGGBB.
unsigned long screen_pixel(::Display* d, int x, int y);

}  // namespace x11test
