#include "platform/replay.hpp"

#include "platform/desktop_session.hpp"
#include "platform/x11_screen.hpp"

namespace platform::replay {

bool clip_buffering_supported() {
  // On Wayland the ring reads the desktop's screen cast (the X screen is XWayland's, where
  // native windows are black); the portal is asked when the ring opens.
  if (desktop_session::current().kind == desktop_session::Kind::wayland) return true;
  // The app keeps the ring itself from its own X11 grabs: it is there where the screen can be read.
  static const bool supported = [] {
    auto screen = x11::read_screen();
    return screen.has_value() && !screen->monitors.empty();
  }();
  return supported;
}

}  // namespace platform::replay
