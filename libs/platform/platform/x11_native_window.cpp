#include "platform/x11_native_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace platform::x11 {

int window_depth(void* display, unsigned long window) {
  XWindowAttributes attributes{};
  if (display == nullptr || XGetWindowAttributes(static_cast<Display*>(display), window, &attributes) == 0) return 24;
  return attributes.depth;
}

void set_skip_taskbar(void* connection, unsigned long window, bool skip, bool mapped) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  std::vector<Atom> kept;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (atoms[i] != skip_taskbar) kept.push_back(atoms[i]);
    }
    XFree(data);
  }
  if (skip) kept.push_back(skip_taskbar);
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
  if (mapped) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = skip ? 1 : 0;  // add : remove
    event.xclient.data.l[1] = static_cast<long>(skip_taskbar);
    event.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }
  XFlush(display);
}

}  // namespace platform::x11

namespace platform::x11 {

namespace {
struct ShortConnection {
  Display* display = XOpenDisplay(nullptr);
  ~ShortConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};
}  // namespace

std::optional<unsigned long> argb_visual_id() {
  ShortConnection c;
  if (c.display == nullptr) return std::nullopt;
  XVisualInfo info{};
  if (XMatchVisualInfo(c.display, DefaultScreen(c.display), 32, TrueColor, &info) == 0) return std::nullopt;
  return info.visualid;
}

bool compositing_manager_running() {
  ShortConnection c;
  if (c.display == nullptr) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(c.display));
  const Atom selection = XInternAtom(c.display, name.c_str(), False);
  return XGetSelectionOwner(c.display, selection) != 0;
}

}  // namespace platform::x11
