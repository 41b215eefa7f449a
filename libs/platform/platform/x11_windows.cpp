#include "platform/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/x11_connection.hpp"

namespace platform::x11 {
struct ActiveWindowWatch::State {
  DisplayPtr display;
  Atom active = None, pid = None, net_name = None, utf8 = None;
  Window watched = 0;
  bool stale = true;
  std::optional<ActiveWindow> cached;

  // Reads the active window and follows its properties from now on.
  std::optional<ActiveWindow> read() {
    ::Display* d = display.get();
    ErrorTrap trap(d);  // the window may be gone by the time it is asked
    const auto id = cardinal(d, DefaultRootWindow(d), active, XA_WINDOW);
    const Window w = id ? static_cast<Window>(*id) : 0;
    if (w != watched) {
      // Followed before it is read, so that a change after the reading is heard of.
      if (watched != 0) XSelectInput(d, watched, NoEventMask);
      if (w != 0) XSelectInput(d, w, PropertyChangeMask);
      watched = w;
    }
    std::optional<ActiveWindow> out;
    if (w != 0) {
      out.emplace();
      if (auto number = cardinal(d, w, pid, XA_CARDINAL)) out->pid = static_cast<std::int32_t>(*number);
      if (auto wm_class = text_property(d, w, XA_WM_CLASS, XA_STRING)) {
        // "instance\0Class\0": the class is the second string.
        const auto zero = wm_class->find('\0');
        if (zero != std::string::npos)
          out->app_class = wm_class->substr(zero + 1, wm_class->find('\0', zero + 1) - zero - 1);
      }
      out->title = text_property(d, w, net_name, utf8);
      if (!out->title) out->title = text_property(d, w, XA_WM_NAME, XA_STRING);
    }
    trap.sync();
    return out;
  }
};

ActiveWindowWatch::ActiveWindowWatch() = default;
ActiveWindowWatch::~ActiveWindowWatch() = default;

std::optional<ActiveWindow> ActiveWindowWatch::current() {
  if (!state_) {
    auto opened = open_display();
    if (!opened) return std::nullopt;
    state_ = std::make_unique<State>();
    state_->display = std::move(*opened);
    ::Display* d = state_->display.get();
    state_->active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    state_->pid = XInternAtom(d, "_NET_WM_PID", False);
    state_->net_name = XInternAtom(d, "_NET_WM_NAME", False);
    state_->utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  }
  auto& s = *state_;
  ::Display* d = s.display.get();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != PropertyNotify) continue;
    const auto& changed = event.xproperty;
    if (changed.window == DefaultRootWindow(d)) {
      if (changed.atom == s.active) s.stale = true;
    } else if (changed.window == s.watched && (changed.atom == s.pid || changed.atom == s.net_name ||
                                               changed.atom == XA_WM_NAME || changed.atom == XA_WM_CLASS)) {
      s.stale = true;
    }
  }
  if (s.stale) {
    s.cached = s.read();
    s.stale = false;
  }
  return s.cached;
}

bool ActiveWindowWatch::wait(int stop, std::optional<std::chrono::milliseconds> at_most) {
  pollfd fds[2] = {{stop, POLLIN, 0}, {-1, POLLIN, 0}};
  int timeout = at_most ? static_cast<int>(std::min<std::int64_t>(at_most->count(), INT_MAX)) : -1;
  if (state_) {
    ::Display* d = state_->display.get();
    // Events read in with a reply are waiting already; the connection would not show them.
    if (XEventsQueued(d, QueuedAfterFlush) > 0) return false;
    fds[1].fd = ConnectionNumber(d);
  } else if (!at_most) {
    timeout = 1000;
  }
  while (::poll(fds, 2, timeout) < 0 && errno == EINTR) {
  }
  return (fds[0].revents & POLLIN) != 0;
}

std::optional<ActiveWindow> active_window() { return ActiveWindowWatch().current(); }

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

bool activate_window(std::uint32_t window) {
  auto display = open_display();
  if (!display) return false;
  ::Display* d = display->get();
  ErrorTrap trap(d);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  trap.sync();
  return true;
}

bool move_to_current_desktop(std::uint32_t window) {
  auto display = open_display();
  if (!display) return false;
  ::Display* d = display->get();
  ErrorTrap trap(d);  // the window may be gone
  const Atom wm_desktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
  const auto current = cardinal(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL);
  const auto on = cardinal(d, window, wm_desktop, XA_CARDINAL);
  trap.sync();
  // 0xFFFFFFFF is every desktop.
  if (!current || !on || *on == *current || static_cast<std::uint32_t>(*on) == 0xFFFFFFFFU) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wm_desktop;
  event.xclient.format = 32;
  event.xclient.data.l[0] = *current;
  event.xclient.data.l[1] = 2;  // from a pager, as the activation that follows
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  trap.sync();
  return true;
}

std::optional<std::int32_t> focused_window_pid() {
  auto display = open_display();
  if (!display) return std::nullopt;
  ::Display* d = display->get();
  ErrorTrap trap(d);  // the focus window may be gone by the time it is asked
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::optional<std::int32_t> pid;
  // The focus often rests on a child of the client's top-level window, or on a frame of the
  // window manager's around it; walk up to the root.
  while (w != None && w != PointerRoot && w != DefaultRootWindow(d)) {
    if (auto number = cardinal(d, w, pid_atom, XA_CARDINAL)) {
      pid = static_cast<std::int32_t>(*number);
      break;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  trap.sync();
  return pid;
}

std::optional<KeyboardFocus> keyboard_focus() {
  auto display = open_display();
  if (!display) return std::nullopt;
  ::Display* d = display->get();
  ErrorTrap trap(d);
  Window w = None;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  KeyboardFocus focus;
  focus.on_window = w != None && w != PointerRoot;
  const auto active = cardinal(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  focus.active_window = active && *active != None;
  trap.sync();
  return focus;
}

std::optional<WindowFrame> viewable_frame(std::uint32_t window) {
  // On the thread's kept connection: the permission guide asks every step while it is up.
  auto kept = kept_display();
  if (!kept || window == 0) return std::nullopt;
  ::Display* d = kept->display;
  ErrorTrap& trap = *kept->trap;  // the window may be gone by the time it is asked
  XWindowAttributes attributes{};
  std::optional<WindowFrame> out;
  if (XGetWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable) {
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, window, attributes.root, 0, 0, &x, &y, &child) != 0) {
      out = WindowFrame{x, y, attributes.width, attributes.height};
    }
  }
  trap.sync();
  return out;
}

}  // namespace platform::x11
