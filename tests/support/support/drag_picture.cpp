#include "support/drag_picture.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace x11test {

std::optional<SeenPicture> drag_picture_on_screen(::Display* d) {
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dnd = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DND", False);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<SeenPicture> seen;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return seen;
  for (unsigned i = 0; i < count; ++i) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool typed = XGetWindowProperty(d, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items,
                                          &after, &data) == Success &&
                       items == 1 && *reinterpret_cast<Atom*>(data) == dnd;
    if (data != nullptr) XFree(data);
    XWindowAttributes a{};
    if (typed && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect) {
      seen = SeenPicture{a.x, a.y, a.width, a.height};
    }
  }
  if (children != nullptr) XFree(children);
  return seen;
}

unsigned long screen_pixel(::Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

}  // namespace x11test
