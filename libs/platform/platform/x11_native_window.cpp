#include "platform/x11_native_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <mutex>
#include <set>
#include <vector>

#include "platform/x11_screen.hpp"

namespace platform::x11 {

int window_depth(void* display, unsigned long window) {
  XWindowAttributes attributes{};
  if (display == nullptr || XGetWindowAttributes(static_cast<Display*>(display), window, &attributes) == 0) return 24;
  return attributes.depth;
}

void set_skip_taskbar(void* connection, unsigned long window, bool skip, bool mapped) {
  set_wm_state(connection, window, "_NET_WM_STATE_SKIP_TASKBAR", skip, mapped);
}

void set_wm_state(void* connection, unsigned long window, const char* name, bool skip, bool mapped) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom skip_taskbar = XInternAtom(display, name, False);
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

namespace {

// The output that shows the largest part of the window (the window is paced once): its mode and
// its name; none without the extension or an output under the window.
struct Shown {
  std::optional<std::chrono::nanoseconds> period;
  std::string name;
};

std::optional<Shown> shown_on(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) == 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, attributes.root);
  if (resources == nullptr) return std::nullopt;
  long best_area = 0;
  RRMode best_mode = 0;
  RROutput best_output = 0;
  for (int i = 0; i < resources->ncrtc; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
    if (crtc == nullptr) continue;
    if (crtc->mode != 0) {
      const long w = std::min<long>(x + attributes.width, crtc->x + long(crtc->width)) - std::max<long>(x, crtc->x);
      const long h = std::min<long>(y + attributes.height, crtc->y + long(crtc->height)) - std::max<long>(y, crtc->y);
      const long area = w > 0 && h > 0 ? w * h : 0;
      if (area > best_area || best_mode == 0) {
        best_area = area;
        best_mode = crtc->mode;
        best_output = crtc->noutput > 0 ? crtc->outputs[0] : 0;
      }
    }
    XRRFreeCrtcInfo(crtc);
  }
  if (best_mode == 0) {
    XRRFreeScreenResources(resources);
    return std::nullopt;
  }
  Shown shown;
  for (int i = 0; i < resources->nmode; ++i) {
    const XRRModeInfo& mode = resources->modes[i];
    if (mode.id != best_mode) continue;
    double lines = static_cast<double>(mode.vTotal);
    if ((mode.modeFlags & RR_DoubleScan) != 0) lines *= 2;
    if ((mode.modeFlags & RR_Interlace) != 0) lines /= 2;
    const double dots = static_cast<double>(mode.hTotal) * lines;
    if (mode.dotClock == 0 || dots <= 0) break;
    const double hz = static_cast<double>(mode.dotClock) / dots;
    if (hz < 1.0 || hz > 1000.0) break;
    shown.period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / hz));
  }
  if (best_output != 0) {
    if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, best_output)) {
      shown.name.assign(output->name, static_cast<std::size_t>(std::max(output->nameLen, 0)));
      XRRFreeOutputInfo(output);
    }
  }
  XRRFreeScreenResources(resources);
  return shown;
}

}  // namespace

std::optional<std::chrono::nanoseconds> refresh_period(void* connection, unsigned long window) {
  const auto shown = shown_on(connection, window);
  return shown ? shown->period : std::nullopt;
}

bool builtin_output(void* connection, unsigned long window) {
  const auto shown = shown_on(connection, window);
  if (!shown) return false;
  for (const std::string_view prefix : {"eDP", "LVDS", "DSI"}) {
    if (std::string_view(shown->name).starts_with(prefix)) return true;
  }
  return false;
}

void set_top_left_gravity(void* connection, unsigned long window) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return;
  XSetWindowAttributes attributes{};
  attributes.bit_gravity = NorthWestGravity;
  XChangeWindowAttributes(display, window, CWBitGravity, &attributes);
  XFlush(display);
}

namespace {

// An 8-bit channel placed in a visual's channel mask, scaled to the mask's width.
unsigned long in_mask(unsigned long mask, std::uint32_t value) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const int bits = __builtin_popcountl(mask);
  const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
  return (scaled << shift) & mask;
}

}  // namespace

bool set_background_rgb(void* connection, unsigned long window, std::uint32_t rgb) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr) return false;
  const Visual& visual = *attributes.visual;
  // The window library picks a DirectColor visual where there is one (for gamma ramps) and gives
  // it a colormap of straight ramps: its pixels read as TrueColor's do.
  if (visual.c_class != TrueColor && visual.c_class != DirectColor) return false;
  unsigned long pixel = in_mask(visual.red_mask, (rgb >> 16) & 0xff) | in_mask(visual.green_mask, (rgb >> 8) & 0xff) |
                        in_mask(visual.blue_mask, rgb & 0xff);
  // The bits of a deeper pixel outside the colour masks are its alpha: opaque.
  if (attributes.depth == 32) pixel |= 0xffffffffUL & ~(visual.red_mask | visual.green_mask | visual.blue_mask);
  XSetWindowBackground(display, window, pixel);
  XFlush(display);
  return true;
}

// The one set that the app's own captures read: a panel that keeps out of captures must reach the
// grabs and recordings, which read the screen layer's set.
void set_capture_excluded(unsigned long window, bool excluded_now) {
  set_capture_excluded(static_cast<std::uint32_t>(window), excluded_now);
}

std::vector<unsigned long> capture_excluded() {
  const auto windows = capture_excluded_windows();
  return {windows.begin(), windows.end()};
}

std::optional<std::string> set_click_through(void* connection, unsigned long window) {
  return set_input_region(connection, window, std::vector<InputRect>{});
}

namespace {

std::optional<std::string> set_region(void* connection, unsigned long window, int kind,
                                      const std::optional<std::vector<InputRect>>& rects) {
  auto* display = static_cast<Display*>(connection);
  if (display == nullptr) return std::string("the window has no X11 display");
  int event_base = 0;
  int error_base = 0;
  if (XShapeQueryExtension(display, &event_base, &error_base) == 0) {
    return std::string("the X server has no SHAPE extension");
  }
  if (!rects) {
    // No shape: the whole window again.
    XShapeCombineMask(display, window, kind, 0, 0, 0, ShapeSet);
  } else {
    std::vector<XRectangle> shape;
    for (const InputRect& r : *rects) {
      if (r.width <= 0 || r.height <= 0) continue;
      shape.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                                 static_cast<unsigned short>(r.height)});
    }
    // An empty list is a region without rectangles: for input, every event goes to the window below.
    XShapeCombineRectangles(display, window, kind, 0, 0, shape.empty() ? nullptr : shape.data(),
                            static_cast<int>(shape.size()), ShapeSet, Unsorted);
  }
  XFlush(display);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> set_input_region(void* connection, unsigned long window,
                                            const std::optional<std::vector<InputRect>>& rects) {
  return set_region(connection, window, ShapeInput, rects);
}

std::optional<std::string> set_bounding_region(void* connection, unsigned long window,
                                               const std::optional<std::vector<InputRect>>& rects) {
  return set_region(connection, window, ShapeBounding, rects);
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
