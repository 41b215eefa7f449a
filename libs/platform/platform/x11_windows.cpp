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

std::vector<std::string> window_titles_of(std::int32_t pid) {
  std::vector<std::string> titles;
  auto display = open_display();
  if (!display) return titles;
  ::Display* d = display->get();
  ErrorTrap trap(d);  // a listed window may be gone by the time it is asked
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Any type: window managers write WINDOW, some tools CARDINAL; the ids are the same.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1 << 16, False,
                         AnyPropertyType, &actual, &format, &n, &after, &data) != Success ||
      !data) {
    return titles;
  }
  std::vector<Window> windows;
  if (format == 32) {
    const auto* ids = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < n; ++i) windows.push_back(static_cast<Window>(ids[i]));
  }
  XFree(data);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (const Window w : windows) {
    const auto owner = cardinal(d, w, pid_atom, AnyPropertyType);
    if (!owner || *owner != pid) continue;
    auto title = text_property(d, w, name_atom, utf8);
    if (!title) title = text_property(d, w, XA_WM_NAME, XA_STRING);
    if (title) titles.push_back(std::move(*title));
  }
  trap.sync();
  return titles;
}

}  // namespace platform::x11
