#include "platform/x11_panel.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace platform::x11 {

void set_window_opacity(void* connection, unsigned long window, double opacity) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  const Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  // The property is a CARDINAL scaled to its full 32-bit range; Xlib passes format 32 as long.
  const double clamped = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  const long value = static_cast<long>(std::lround(clamped * 4294967295.0));
  XChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XFlush(display);
}

double window_opacity(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return 1.0;
  const Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  double opacity = 1.0;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (count == 1 && format == 32) {
      opacity = static_cast<double>(*reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFUL) / 4294967295.0;
    }
    XFree(data);
  }
  return opacity;
}

void raise_in_order(void* connection, const std::vector<unsigned long>& windows) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  for (const unsigned long window : windows) XRaiseWindow(display, window);
  XFlush(display);
}

void watch_visibility(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return;
  // The mask is this client's own: adding to it keeps what the window library asked for.
  XSelectInput(display, window, attributes.your_event_mask | VisibilityChangeMask | FocusChangeMask);
  XFlush(display);
}

void take_input_focus(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XFlush(display);
}

void set_window_type(void* connection, unsigned long window, const char* type) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  const Atom property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom value = XInternAtom(display, type, False);
  XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                  1);
  XFlush(display);
}

void map_window(void* connection, unsigned long window, bool mapped) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  if (mapped) {
    XMapRaised(display, window);
  } else {
    XUnmapWindow(display, window);
  }
  XFlush(display);
}

bool window_mapped(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  XWindowAttributes attributes{};
  if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state != IsUnmapped;
}

WindowEvent read_window_event(const void* raw, unsigned long window) {
  WindowEvent out;
  if (raw == nullptr) return out;
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->xany.window != window) return out;
  switch (event->type) {
    case VisibilityNotify:
      out.kind = WindowEvent::Kind::visibility;
      out.fully_obscured = event->xvisibility.state == VisibilityFullyObscured;
      break;
    // Focus moving between the window's own children, or a grab's, does not change whose it is.
    case FocusIn:
      if (event->xfocus.detail != NotifyPointer) out.kind = WindowEvent::Kind::focus_in;
      break;
    case FocusOut:
      if (event->xfocus.detail != NotifyPointer && event->xfocus.detail != NotifyInferior) {
        out.kind = WindowEvent::Kind::focus_out;
      }
      break;
    case ButtonPress:
    case ButtonRelease:
      if (event->xbutton.button == Button1) {
        out.kind = event->type == ButtonPress ? WindowEvent::Kind::press : WindowEvent::Kind::release;
        out.x = event->xbutton.x;
        out.y = event->xbutton.y;
        out.root_x = event->xbutton.x_root;
        out.root_y = event->xbutton.y_root;
      }
      break;
    case MotionNotify:
      if ((event->xmotion.state & Button1Mask) != 0) {
        out.kind = WindowEvent::Kind::drag_motion;
        out.x = event->xmotion.x;
        out.y = event->xmotion.y;
        out.root_x = event->xmotion.x_root;
        out.root_y = event->xmotion.y_root;
      }
      break;
    default: break;
  }
  return out;
}

WindowEvent read_pointer_anywhere(const void* raw) {
  WindowEvent out;
  if (raw == nullptr) return out;
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->type == ButtonRelease && event->xbutton.button == Button1) {
    out.kind = WindowEvent::Kind::release;
    out.root_x = event->xbutton.x_root;
    out.root_y = event->xbutton.y_root;
  } else if (event->type == MotionNotify && (event->xmotion.state & Button1Mask) != 0) {
    out.kind = WindowEvent::Kind::drag_motion;
    out.root_x = event->xmotion.x_root;
    out.root_y = event->xmotion.y_root;
  }
  return out;
}

namespace {
Atom compositor_selection(Display* display) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, name.c_str(), False);
}
}  // namespace

bool watch_compositor(void* connection) {
  auto* display = static_cast<Display*>(connection);
  int event_base = 0;
  int error_base = 0;
  if (display == nullptr || XFixesQueryExtension(display, &event_base, &error_base) == 0) return false;
  int major = 0;
  int minor = 0;
  if (XFixesQueryVersion(display, &major, &minor) == 0 || major < 1) return false;
  // The mask is this client's for the selection: every panel asking again sets the same one.
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), compositor_selection(display),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(display);
  return true;
}

std::optional<bool> read_compositor_event(void* connection, const void* raw) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr || raw == nullptr) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base) == 0) return std::nullopt;
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->type != event_base + XFixesSelectionNotify) return std::nullopt;
  const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
  if (notify->selection != compositor_selection(display)) return std::nullopt;
  // A new owner is a compositing manager starting; its window going, or its client, one stopping.
  return notify->subtype == XFixesSetSelectionOwnerNotify && notify->owner != 0;
}

std::optional<RawPointerMonitor> RawPointerMonitor::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error) == 0 ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XFlush(display);
  return RawPointerMonitor(display);
}

RawPointerMonitor::RawPointerMonitor(RawPointerMonitor&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)) {}

RawPointerMonitor::~RawPointerMonitor() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

bool RawPointerMonitor::drain() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return false;
  bool seen = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == GenericEvent) seen = true;
  }
  return seen;
}

std::optional<RawPointerMonitor::Pointer> RawPointerMonitor::query() const { return query(display_); }

std::optional<RawPointerMonitor::Pointer> RawPointerMonitor::query(void* connection) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return std::nullopt;
  ::Window root = 0;
  ::Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask) == 0) {
    return std::nullopt;
  }
  return Pointer{rx, ry, (mask & Button1Mask) != 0};
}

}  // namespace platform::x11
