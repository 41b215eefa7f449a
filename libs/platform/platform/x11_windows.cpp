#include "platform/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>

#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

std::optional<std::string> text_property(::Display* d, Window w, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<char*>(data), n);
  XFree(data);
  if (actual == None || format != 8) return std::nullopt;
  return text;
}

std::optional<long> cardinal(::Display* d, Window w, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<long> value;
  if (n == 1 && format == 32) value = *reinterpret_cast<long*>(data);
  XFree(data);
  return value;
}

}  // namespace

std::optional<ActiveWindow> active_window() {
  auto display = open_display();
  if (!display) return std::nullopt;
  ::Display* d = display->get();
  ErrorTrap trap(d);  // the window may be gone by the time it is asked
  auto active = cardinal(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  const Window w = static_cast<Window>(*active);
  ActiveWindow out;
  if (auto pid = cardinal(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL)) {
    out.pid = static_cast<std::int32_t>(*pid);
  }
  if (auto wm_class = text_property(d, w, XA_WM_CLASS, XA_STRING)) {
    // "instance\0Class\0": the class is the second string.
    const auto zero = wm_class->find('\0');
    if (zero != std::string::npos) out.app_class = wm_class->substr(zero + 1, wm_class->find('\0', zero + 1) - zero - 1);
  }
  out.title = text_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
  if (!out.title) out.title = text_property(d, w, XA_WM_NAME, XA_STRING);
  trap.sync();
  return out;
}

}  // namespace platform::x11
