#include "platform/replay.hpp"

#include "platform/x11_screen.hpp"

namespace platform::replay {

bool clip_buffering_supported() {
  // The app keeps the ring itself from its own X11 grabs: it is there where the screen can be read.
  static const bool supported = [] {
    auto screen = x11::read_screen();
    return screen.has_value() && !screen->monitors.empty();
  }();
  return supported;
}

}  // namespace platform::replay
