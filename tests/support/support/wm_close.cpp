#include "support/wm_close.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace x11test {

bool send_wm_delete(const std::string& display, const std::string& id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const auto window = static_cast<::Window>(std::strtoul(id.c_str(), nullptr, 0));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

}  // namespace x11test
