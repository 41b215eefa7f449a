#include "support/drag_picture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace x11test {
namespace {

struct CloseDisplay {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<::Display, CloseDisplay>;

DisplayHandle open_screen() { return DisplayHandle(XOpenDisplay(nullptr)); }

}  // namespace

std::optional<SeenPicture> drag_picture_on_screen() {
  const DisplayHandle display = open_screen();
  ::Display* d = display.get();
  if (d == nullptr) return std::nullopt;
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dnd = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DND", False);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<SeenPicture> seen;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return seen;
  // A window that goes meanwhile is no error of the caller's.
  const XErrorHandler before = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  for (unsigned i = 0; i < count; ++i) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool typed = XGetWindowProperty(d, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items,
                                          &after, &data) == Success &&
                       data != nullptr && items == 1 && *reinterpret_cast<Atom*>(data) == dnd;
    if (data != nullptr) XFree(data);
    XWindowAttributes a{};
    if (typed && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect) {
      seen = SeenPicture{a.x, a.y, a.width, a.height};
    }
  }
  XSync(d, False);
  XSetErrorHandler(before);
  if (children != nullptr) XFree(children);
  return seen;
}

std::optional<std::pair<int, int>> pointer_on_screen() {
  const DisplayHandle display = open_screen();
  if (!display) return std::nullopt;
  Window root = None;
  Window child = None;
  int x = 0;
  int y = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &x, &y, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

}  // namespace x11test
