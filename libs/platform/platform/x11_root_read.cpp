#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11_connection.hpp"
#include "platform/x11_display.hpp"

namespace platform::x11 {

bool root_window_readable() {
  auto kept = kept_display();
  if (!kept) return false;
  ::Display* d = kept->display;
  ErrorTrap& trap = *kept->trap;
  XImage* pixel = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
  const bool read = pixel != nullptr && trap.sync() == 0;
  if (pixel != nullptr) XDestroyImage(pixel);
  return read;
}

}  // namespace platform::x11
