#include "platform/x11_window_list.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

struct WindowListAtoms {
  Atom stacking, pid, net_name, utf8, opacity, type, state, above, gtk_id, workarea, current_desktop;
  Atom normal, utility, toolbar, dock, dropdown, popup, menu, tooltip, notification, combo, dnd;
  explicit WindowListAtoms(::Display* d) {
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    stacking = atom("_NET_CLIENT_LIST_STACKING");
    pid = atom("_NET_WM_PID");
    net_name = atom("_NET_WM_NAME");
    utf8 = atom("UTF8_STRING");
    opacity = atom("_NET_WM_WINDOW_OPACITY");
    type = atom("_NET_WM_WINDOW_TYPE");
    state = atom("_NET_WM_STATE");
    above = atom("_NET_WM_STATE_ABOVE");
    gtk_id = atom("_GTK_APPLICATION_ID");
    workarea = atom("_NET_WORKAREA");
    current_desktop = atom("_NET_CURRENT_DESKTOP");
    normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
    toolbar = atom("_NET_WM_WINDOW_TYPE_TOOLBAR");
    dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    dropdown = atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    popup = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    menu = atom("_NET_WM_WINDOW_TYPE_MENU");
    tooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    notification = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    combo = atom("_NET_WM_WINDOW_TYPE_COMBO");
    dnd = atom("_NET_WM_WINDOW_TYPE_DND");
  }
};

// The 32-bit items of a property (held as longs by Xlib), any type.
std::vector<unsigned long> items_of(::Display* d, Window w, Atom property, long most = 1 << 16) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, property, 0, most, False, AnyPropertyType, &actual, &format, &n, &after, &data) !=
          Success ||
      !data) {
    return out;
  }
  if (format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + n);
  }
  XFree(data);
  return out;
}

std::string process_name(std::int32_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

WindowType type_of(const WindowListAtoms& a, const std::vector<unsigned long>& types) {
  // The first type the window names that we know, as EWMH orders them by preference.
  for (const unsigned long t : types) {
    if (t == a.normal) return WindowType::normal;
    if (t == a.utility) return WindowType::utility;
    if (t == a.toolbar) return WindowType::toolbar;
    if (t == a.dock) return WindowType::dock;
    if (t == a.menu || t == a.dropdown || t == a.popup) return WindowType::menu;
    if (t == a.combo || t == a.dnd) return WindowType::popup;
    if (t == a.tooltip) return WindowType::tooltip;
    if (t == a.notification) return WindowType::notification;
  }
  return types.empty() ? WindowType::normal : WindowType::other;
}

std::optional<ListedWindow> describe(::Display* d, const WindowListAtoms& a, Window w) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  ListedWindow out;
  out.id = static_cast<std::uint32_t>(w);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  out.x = x;
  out.y = y;
  out.width = attributes.width;
  out.height = attributes.height;
  out.override_redirect = attributes.override_redirect;
  if (auto title = text_property(d, w, a.net_name, a.utf8)) {
    out.title = *title;
  } else if (auto old = text_property(d, w, XA_WM_NAME, XA_STRING)) {
    out.title = *old;
  }
  if (auto pid = items_of(d, w, a.pid, 1); !pid.empty()) out.pid = static_cast<std::int32_t>(pid[0]);
  if (auto wm_class = text_property(d, w, XA_WM_CLASS, XA_STRING)) {
    // "instance\0Class\0": the class is the second string.
    const auto zero = wm_class->find('\0');
    if (zero != std::string::npos) out.app = wm_class->substr(zero + 1, wm_class->find('\0', zero + 1) - zero - 1);
  }
  if (out.app.empty()) out.app = process_name(out.pid);
  out.application_id = text_property(d, w, a.gtk_id, a.utf8);
  if (auto opacity = items_of(d, w, a.opacity, 1); !opacity.empty()) {
    out.opacity = static_cast<double>(opacity[0] & 0xffffffffUL) / 4294967295.0;
  }
  out.type = type_of(a, items_of(d, w, a.type));
  const auto states = items_of(d, w, a.state);
  const bool above = std::find(states.begin(), states.end(), a.above) != states.end();
  out.layer = layer_of(out.type, above, out.override_redirect);
  return out;
}

}  // namespace

std::int32_t layer_of(WindowType type, bool above, bool override_redirect) {
  if (override_redirect) return 101;
  switch (type) {
    case WindowType::menu:
    case WindowType::popup:
    case WindowType::tooltip:
    case WindowType::notification: return 101;
    case WindowType::dock: return 20;
    case WindowType::utility:
    case WindowType::toolbar: return 3;
    default: return above ? 3 : 0;
  }
}

std::vector<ListedWindow> window_list() {
  std::vector<ListedWindow> out;
  auto display = open_display();
  if (!display) return out;
  ::Display* d = display->get();
  ErrorTrap trap(d);  // a listed window may be gone by the time it is asked
  const WindowListAtoms atoms(d);

  // Override-redirect windows (menus, tooltips, overlays) are not managed, so they are not in
  // the window manager's list: the root's children, bottom to top, hold them.
  Window root_out, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_out, &parent, &children, &count) && children) {
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d, children[i], &attributes) || !attributes.override_redirect) continue;
      if (auto window = describe(d, atoms, children[i])) out.push_back(std::move(*window));
    }
    XFree(children);
  }
  const auto stacking = items_of(d, DefaultRootWindow(d), atoms.stacking);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (auto window = describe(d, atoms, static_cast<Window>(*it))) out.push_back(std::move(*window));
  }
  trap.sync();
  return out;
}

std::vector<MonitorArea> monitor_areas() {
  std::vector<MonitorArea> out;
  auto display = open_display();
  if (!display) return out;
  ::Display* d = display->get();
  const Window root = DefaultRootWindow(d);
  const WindowListAtoms atoms(d);
  // The work area of the current desktop (one rectangle across all monitors), else the screen.
  Area work{0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
            static_cast<double>(DisplayHeight(d, DefaultScreen(d)))};
  const auto desktop = items_of(d, root, atoms.current_desktop, 1);
  const auto areas = items_of(d, root, atoms.workarea);
  const std::size_t at = 4 * (desktop.empty() ? 0 : desktop[0]);
  if (areas.size() >= at + 4) {
    work = {static_cast<double>(static_cast<long>(areas[at])), static_cast<double>(static_cast<long>(areas[at + 1])),
            static_cast<double>(areas[at + 2]), static_cast<double>(areas[at + 3])};
  }
  int event_base = 0, error_base = 0;
  std::vector<Area> frames;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      frames.push_back({static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
                        static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)});
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (frames.empty()) {
    frames.push_back({0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
                      static_cast<double>(DisplayHeight(d, DefaultScreen(d)))});
  }
  for (const Area& frame : frames) {
    const double left = std::max(frame.x, work.x), top = std::max(frame.y, work.y);
    const double right = std::min(frame.x + frame.width, work.x + work.width);
    const double bottom = std::min(frame.y + frame.height, work.y + work.height);
    Area visible = frame;
    if (right > left && bottom > top) visible = {left, top, right - left, bottom - top};
    out.push_back({frame, visible});
  }
  return out;
}

}  // namespace platform::x11
