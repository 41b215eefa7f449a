#include "platform/x11_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/file.hpp"
#include "platform/x11_connection.hpp"
#include "platform/x11_grab.hpp"

namespace platform::x11 {
namespace {

std::mutex g_excluded_lock;
std::set<std::uint32_t> g_excluded;  // guarded by g_excluded_lock

std::vector<Atom> atoms(::Display* d, ::Window w, Atom property) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, AnyPropertyType, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    XFree(data);
  }
  return out;
}

std::string atom_name(::Display* d, Atom atom) {
  char* name = XGetAtomName(d, atom);
  if (!name) return {};
  std::string text(name);
  XFree(name);
  return text;
}

}  // namespace

// Copies the part of `image` (whose top-left corner is at `x`, `y` in global pixels) that lies
// in `area` into `into`.
void paint(Grab& into, const ScreenRect& area, XImage* image, int x, int y) {
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
    // The usual 32-bit layout is B, G, R and padding already: whole row spans are copied.
    const int left = std::max(0, int(area.x) - x);
    const int right = std::min(image->width, int(into.width) + int(area.x) - x);
    if (right <= left) return;
    for (int row = 0; row < image->height; ++row) {
      const int global_y = y + row - int(area.y);
      if (global_y < 0 || global_y >= int(into.height)) continue;
      std::uint8_t* out = &into.pixels[(std::size_t(global_y) * into.width + std::size_t(x + left - int(area.x))) * 4];
      std::memcpy(out, image->data + std::size_t(row) * std::size_t(image->bytes_per_line) + std::size_t(left) * 4,
                  std::size_t(right - left) * 4);
      for (int column = 0; column < right - left; ++column) out[column * 4 + 3] = 255;
    }
    return;
  }
  for (int row = 0; row < image->height; ++row) {
    const int global_y = y + row - int(area.y);
    if (global_y < 0 || global_y >= int(into.height)) continue;
    for (int column = 0; column < image->width; ++column) {
      const int global_x = x + column - int(area.x);
      if (global_x < 0 || global_x >= int(into.width)) continue;
      const unsigned long pixel = XGetPixel(image, column, row);
      std::uint8_t* out = &into.pixels[(std::size_t(global_y) * into.width + std::size_t(global_x)) * 4];
      out[0] = pixel & 0xff, out[1] = (pixel >> 8) & 0xff, out[2] = (pixel >> 16) & 0xff, out[3] = 255;
    }
  }
}

namespace {

Grab to_grab(XImage* image) {
  Grab grab{std::vector<std::uint8_t>(std::size_t(image->width) * std::size_t(image->height) * 4),
            std::uint32_t(image->width), std::uint32_t(image->height)};
  paint(grab, {0, 0, double(image->width), double(image->height)}, image, 0, 0);
  return grab;
}

// Rows of X pixels in memory, 32 bits each in B, G, R and padding bytes, `stride` bytes apart.
struct PixelRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<PixelRows> rows_of(const XImage* image) {
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return std::nullopt;
  return PixelRows{reinterpret_cast<const std::uint8_t*>(image->data), std::size_t(image->bytes_per_line),
                   std::uint32_t(image->width), std::uint32_t(image->height)};
}

PixelRows rows_of(const Grab& grab) { return {grab.pixels.data(), std::size_t(grab.width) * 4, grab.width, grab.height}; }

// Nearest-pixel sampling to `width` × `height`: pixel (x, y) of the picture is pixel
// (x·W / width, y·H / height) of the rows. Only the sampled pixels are read, so a screenshot far
// smaller than the screen costs a fraction of a copy of it.
Grab sample(const PixelRows& from, std::uint32_t width, std::uint32_t height) {
  Grab grab{std::vector<std::uint8_t>(std::size_t(width) * height * 4), width, height};
  std::vector<std::size_t> columns(width);
  for (std::uint32_t x = 0; x < width; ++x)
    columns[x] = std::size_t(std::min<std::uint64_t>(std::uint64_t(x) * from.width / width, from.width - 1)) * 4;
  std::uint8_t* out = grab.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t from_y = std::min<std::uint64_t>(std::uint64_t(y) * from.height / height, from.height - 1);
    const std::uint8_t* row = from.data + from_y * from.stride;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      const std::uint8_t* in = row + columns[x];
      out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
    }
  }
  return grab;
}

// The whole picture at `width` × `height` (its own size when either is 0).
Grab sized(Grab grab, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || (width == grab.width && height == grab.height) || grab.width == 0 ||
      grab.height == 0)
    return grab;
  return sample(rows_of(grab), width, height);
}

Grab sized(XImage* image, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) width = std::uint32_t(image->width), height = std::uint32_t(image->height);
  if (auto rows = rows_of(image)) return sample(*rows, width, height);
  return sized(to_grab(image), width, height);
}

std::string process_name(std::int32_t pid) {
  if (pid <= 0) return {};
  auto comm = base::file::read_file("/proc/" + std::to_string(pid) + "/comm", 64);
  if (!comm) return {};
  std::string name = std::move(*comm);
  if (const auto end = name.find('\n'); end != std::string::npos) name.resize(end);
  return name;
}

// The work area of the current desktop (one rectangle across all monitors), else the screen.
ScreenRect work_area(::Display* d, ::Window root) {
  ScreenRect work{0, 0, double(DisplayWidth(d, DefaultScreen(d))), double(DisplayHeight(d, DefaultScreen(d)))};
  const auto desktop = atoms(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False));
  const auto areas = atoms(d, root, XInternAtom(d, "_NET_WORKAREA", False));
  const std::size_t at = 4 * (desktop.empty() ? 0 : std::size_t(desktop[0]));
  if (areas.size() >= at + 4) {
    work = {double(long(areas[at])), double(long(areas[at + 1])), double(std::uint32_t(areas[at + 2])),
            double(std::uint32_t(areas[at + 3]))};
  }
  return work;
}

// The process of the client that made the window, as the X server knows it (X-Resource): for
// windows whose program never set _NET_WM_PID. None for a remote client.
std::optional<std::int32_t> client_pid(::Display* d, ::Window w) {
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<std::int32_t> pid;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && !pid; ++i)
      if (const pid_t found = XResGetClientPid(&values[i]); found > 0) pid = std::int32_t(found);
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

}  // namespace

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

int window_layer(std::string_view type, bool above, bool override_redirect) {
  constexpr std::string_view prefix = "_NET_WM_WINDOW_TYPE_";
  if (type.starts_with(prefix)) type.remove_prefix(prefix.size());
  static constexpr std::string_view top[] = {"MENU", "DROPDOWN_MENU", "POPUP_MENU", "TOOLTIP",
                                             "NOTIFICATION", "COMBO", "DND"};
  if (override_redirect || std::ranges::find(top, type) != std::end(top)) return 101;
  if (type == "DOCK") return 20;
  if (type == "UTILITY" || type == "TOOLBAR" || above) return 3;
  return 0;
}

namespace {

// The RandR monitors, each with the part of it the window manager's work area leaves free.
std::vector<Monitor> monitors_of(::Display* d, ::Window root) {
  std::vector<Monitor> out;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count)) {
    for (int i = 0; i < count; ++i)
      out.push_back({std::uint32_t(i + 1),
                     {double(monitors[i].x), double(monitors[i].y), double(monitors[i].width),
                      double(monitors[i].height)},
                     {},
                     monitors[i].primary != 0});
    XRRFreeMonitors(monitors);
  }
  if (out.empty())
    out.push_back({1, {0, 0, double(DisplayWidth(d, DefaultScreen(d))), double(DisplayHeight(d, DefaultScreen(d)))}, {}, true});

  const ScreenRect work = work_area(d, root);
  for (Monitor& m : out) {
    const ScreenRect& f = m.frame;
    const double left = std::max(f.x, work.x), top = std::max(f.y, work.y);
    const double right = std::min(f.x + f.width, work.x + work.width);
    const double bottom = std::min(f.y + f.height, work.y + work.height);
    m.visible = right > left && bottom > top ? ScreenRect{left, top, right - left, bottom - top} : f;
  }

  return out;
}

}  // namespace

base::Result<Screen> read_screen() {
  auto kept = kept_display();
  if (!kept) return std::unexpected(kept.error());
  ::Display* d = kept->display;
  ErrorTrap& trap = *kept->trap;
  const ::Window root = DefaultRootWindow(d);
  Screen screen;
  screen.monitors = monitors_of(d, root);

  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom net_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  const Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom state_atom = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above_atom = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  const Atom gtk_id = XInternAtom(d, "_GTK_APPLICATION_ID", False);
  auto describe = [&](::Window w, const XWindowAttributes& attributes) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    ScreenWindow window;
    window.id = std::uint32_t(w);
    window.frame = {double(x), double(y), double(attributes.width), double(attributes.height)};
    window.title = text_property(d, w, net_name, utf8).value_or(text_property(d, w, XA_WM_NAME, XA_STRING).value_or(""));
    if (auto pid = cardinal(d, w, net_pid, XA_CARDINAL))
      window.pid = std::int32_t(*pid);
    else
      window.pid = client_pid(d, w);
    if (auto wm_class = text_property(d, w, XA_WM_CLASS, XA_STRING)) {
      // "instance\0class\0": the class is the second part.
      const auto split = wm_class->find('\0');
      if (split != std::string::npos) window.app_class = wm_class->substr(split + 1, wm_class->find('\0', split + 1) - split - 1);
    }
    if (window.app_class.empty()) window.app_class = process_name(window.pid.value_or(0));
    window.application_id = text_property(d, w, gtk_id, utf8);
    if (auto value = cardinal(d, w, opacity, XA_CARDINAL)) window.opacity = double(std::uint32_t(*value)) / 0xffffffffu;
    const auto types = atoms(d, w, type_atom);
    if (!types.empty()) window.type = atom_name(d, types.front());
    const auto states = atoms(d, w, state_atom);
    const bool above = std::ranges::find(states, above_atom) != states.end();
    window.viewable = attributes.map_state == IsViewable;
    window.override_redirect = attributes.override_redirect;
    window.layer = window_layer(window.type, above, attributes.override_redirect);
    return window;
  };
  for (Atom id : atoms(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False))) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, ::Window(id), &attributes)) screen.windows.push_back(describe(::Window(id), attributes));
  }
  ::Window root_out, parent;
  ::Window* children = nullptr;
  unsigned int child_count = 0;
  if (XQueryTree(d, root, &root_out, &parent, &children, &child_count) && children) {
    for (unsigned int i = 0; i < child_count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d, children[i], &attributes) || !attributes.override_redirect ||
          attributes.map_state != IsViewable) {
        continue;
      }
      screen.unmanaged.push_back(describe(children[i], attributes));
    }
    XFree(children);
  }
  trap.sync();
  return screen;
}

std::optional<bool> takes_input_at(std::uint32_t window, double x, double y) {
  auto kept = kept_display();
  if (!kept) return std::nullopt;
  ::Display* d = kept->display;
  const ::Window root = DefaultRootWindow(d);
  int wx = 0, wy = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(d, window, root, 0, 0, &wx, &wy, &child) || kept->trap->sync()) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return true;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, window, ShapeInput, &count, &ordering);
  if (kept->trap->sync()) {
    if (rects) XFree(rects);
    return std::nullopt;
  }
  // A window without an input shape of its own answers with its whole extent as one rectangle.
  const double px = x - wx, py = y - wy;
  bool inside = false;
  for (int i = 0; i < count && !inside; ++i) {
    const XRectangle& r = rects[i];
    inside = px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
  }
  if (rects) XFree(rects);
  return inside;
}

void set_capture_excluded(std::uint32_t window, bool excluded) {
  std::lock_guard lock(g_excluded_lock);
  if (excluded)
    g_excluded.insert(window);
  else
    g_excluded.erase(window);
}

std::set<std::uint32_t> capture_excluded_windows() {
  std::lock_guard lock(g_excluded_lock);
  return g_excluded;
}

namespace {

// The root's children stay redirected from the first window grab on, through a connection kept
// for it: a window's pixmap then holds its whole picture, also where others cover it. The kept
// connection owns a selection, so that a grab on another server (a test's next one) finds no owner
// there and redirects that server too; the connection to a server that is gone is left unused.
constexpr const char* redirect_selection = "_TAVRIN_CAPTURE_REDIRECT";

}  // namespace

// A managed window sits inside its frame; the frame, a child of the root, owns the pixmap.
::Window top_level(::Display* d, ::Window root, ::Window window) {
  ::Window top = window;
  for (;;) {
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &root_return, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  return top;
}

bool keep_children_redirected(::Display* asking) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (XGetSelectionOwner(asking, XInternAtom(asking, redirect_selection, False)) != None) return true;
  auto display = open_display();
  if (!display) return false;
  // Never closed, not even at exit: its server may be gone by then, and closing a connection to a
  // lost server is a fatal I/O error.
  ::Display* d = display->release();
  const ::Window root = DefaultRootWindow(d);
  XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
  const ::Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, redirect_selection, False), owner, CurrentTime);
  XSync(d, False);
  return true;
}

base::Result<Grab> grab_window(std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  ::Display* d = display->get();
  if (!keep_children_redirected(d)) return std::unexpected(base::Report("the display cannot be redirected"));
  ErrorTrap trap(d);
  const ::Window root = DefaultRootWindow(d);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, window, &attributes) || trap.sync() != 0)
    return std::unexpected(base::Report("the window is gone"));
  const ::Window top = top_level(d, root, window);
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(d, window, top, 0, 0, &x, &y, &child);
  const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
  XImage* image = XGetImage(d, pixmap, x, y, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  XFreePixmap(d, pixmap);
  trap.sync();
  if (!image) return std::unexpected(base::Report("the X server refused the window grab"));
  Grab grab = sized(image, width, height);
  XDestroyImage(image);
  return grab;
}

// The area composed from the root's background and, in stacking order, the pixmaps of the root's
// children, without the frames that hold a window of `left_out`. The pixels go into `reuse`'s
// buffer when it has the room.
base::Result<Grab> compose(::Display* d, ScreenRect area, const std::set<std::uint32_t>& left_out, Grab reuse) {
  const ::Window root = DefaultRootWindow(d);
  std::set<::Window> skipped;
  for (std::uint32_t window : left_out) skipped.insert(top_level(d, root, window));
  // The background: a window of the root's background, redirected by hand so it never shows.
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = ParentRelative;
  attributes.override_redirect = True;
  const ::Window background =
      XCreateWindow(d, root, int(area.x), int(area.y), unsigned(area.width), unsigned(area.height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
  XCompositeRedirectWindow(d, background, CompositeRedirectManual);
  // Mapped above everything while the frame is composed, it takes no input: a click in that
  // moment reaches the window under the pointer.
  XShapeCombineRectangles(d, background, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XMapWindow(d, background);
  XClearWindow(d, background);
  XSync(d, False);
  Grab grab = std::move(reuse);
  grab.width = std::uint32_t(area.width);
  grab.height = std::uint32_t(area.height);
  grab.pixels.resize(std::size_t(grab.width) * grab.height * 4);
  const Pixmap base = XCompositeNameWindowPixmap(d, background);
  if (XImage* image = XGetImage(d, base, 0, 0, unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap)) {
    paint(grab, area, image, int(area.x), int(area.y));
    XDestroyImage(image);
  } else {
    std::ranges::fill(grab.pixels, std::uint8_t{0});
  }
  XFreePixmap(d, base);
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(d, root, &root_return, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    const ::Window child = children[i];
    XWindowAttributes child_attributes;
    if (child == background || skipped.contains(child) || !XGetWindowAttributes(d, child, &child_attributes) ||
        child_attributes.map_state != IsViewable || child_attributes.c_class != InputOutput)
      continue;
    const ScreenRect frame{double(child_attributes.x), double(child_attributes.y),
                           double(child_attributes.width + 2 * child_attributes.border_width),
                           double(child_attributes.height + 2 * child_attributes.border_width)};
    if (!overlaps(frame, area)) continue;
    // Only the part of the window within the area crosses the connection.
    const int left = int(std::max(frame.x, area.x)), top = int(std::max(frame.y, area.y));
    const int right = int(std::min(frame.x + frame.width, area.x + area.width));
    const int bottom = int(std::min(frame.y + frame.height, area.y + area.height));
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, child);
    if (XImage* image = XGetImage(d, pixmap, left - child_attributes.x, top - child_attributes.y, unsigned(right - left),
                                  unsigned(bottom - top), AllPlanes, ZPixmap)) {
      paint(grab, area, image, left, top);
      XDestroyImage(image);
    }
    XFreePixmap(d, pixmap);
  }
  if (children) XFree(children);
  XDestroyWindow(d, background);
  XSync(d, False);
  return grab;
}

namespace {

// The pointer's image blended over the grab, a picture of the `source_width` × `source_height`
// pixels whose top-left corner is at `origin` (global pixels), sampled as `sample` does: each of
// the grab's pixels that comes from a pixel under the pointer gets the pointer's pixel over it,
// just as if the pointer had been drawn before the sampling.
void draw_pointer_image(Grab& grab, const XFixesCursorImage& cursor, int origin_x, int origin_y,
                        std::uint32_t source_width, std::uint32_t source_height) {
  draw_pointer_rows(grab.pixels.data(), std::size_t(grab.width) * 4, grab.width, grab.height, cursor, origin_x,
                    origin_y, source_width, source_height);
}

}  // namespace

void draw_pointer_rows(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const XFixesCursorImage& cursor, int origin_x, int origin_y, std::uint32_t source_width,
                       std::uint32_t source_height) {
  if (width == 0 || height == 0) return;
  const long left = long(cursor.x) - cursor.xhot - origin_x, top = long(cursor.y) - cursor.yhot - origin_y;
  // Unsampled, only the pointer's own rows and columns are visited.
  const bool same = width == source_width && height == source_height;
  const std::uint32_t first_y = same ? std::uint32_t(std::clamp<long>(top, 0, long(height))) : 0;
  const std::uint32_t end_y = same ? std::uint32_t(std::clamp<long>(top + long(cursor.height), 0, long(height))) : height;
  const std::uint32_t first_x = same ? std::uint32_t(std::clamp<long>(left, 0, long(width))) : 0;
  const std::uint32_t end_x = same ? std::uint32_t(std::clamp<long>(left + long(cursor.width), 0, long(width))) : width;
  for (std::uint32_t y = first_y; y < end_y; ++y) {
    const long row = long(std::uint64_t(y) * source_height / height) - top;
    if (row < 0 || row >= long(cursor.height)) continue;
    for (std::uint32_t x = first_x; x < end_x; ++x) {
      const long column = long(std::uint64_t(x) * source_width / width) - left;
      if (column < 0 || column >= long(cursor.width)) continue;
      // Premultiplied ARGB, one pixel in each long.
      const auto argb = std::uint32_t(cursor.pixels[std::size_t(row) * cursor.width + std::size_t(column)]);
      const unsigned alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* out = pixels + std::size_t(y) * stride + std::size_t(x) * 4;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned source = (argb >> (8 * channel)) & 0xff;
        out[channel] = std::uint8_t(std::min(255u, source + out[channel] * (255 - alpha) / 255));
      }
    }
  }
}

namespace {

// A segment of shared memory the X server writes screenshots into. Screenshots come every 220 ms
// beside a recording; the thread that takes them keeps its segment attached to its kept
// connection while the size holds, so that a grab is neither sent over the socket nor written
// into fresh pages on either side. It is marked for removal at once: it goes when the thread or
// the process ends.
struct ShotSegment {
  int id = -1;
  char* address = nullptr;
  std::size_t size = 0;
  ~ShotSegment() { release(); }
  void release() {
    if (address) shmdt(address);
    id = -1;
    address = nullptr;
    size = 0;
  }
  char* fit(std::size_t wanted) {
    if (address && size >= wanted) return address;
    release();
    id = shmget(IPC_PRIVATE, wanted, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* at = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);  // Linux lets the server attach a segment marked for removal
    if (at == reinterpret_cast<void*>(-1)) {
      id = -1;
      return nullptr;
    }
    address = static_cast<char*>(at);
    size = wanted;
    return address;
  }
};

// The thread's segment and what the server of its kept connection knows of it.
struct ShotMemory {
  ShotSegment segment;
  XShmSegmentInfo info{};
  std::uint64_t serial = 0;  // the kept connection these facts are about
  bool usable = false;       // the server has MIT-SHM and attached a segment of ours
  bool attached = false;     // the segment is attached on that connection
};

// The root's pixels in `area` through MIT-SHM, sampled to `width` × `height` straight from the
// segment; none where the server has no MIT-SHM or refuses it, and the grab then goes over the
// socket.
std::optional<Grab> grab_root_shared(const KeptDisplay& kept, ScreenRect area, std::uint32_t width,
                                     std::uint32_t height) {
  thread_local ShotMemory memory;
  ::Display* d = kept.display;
  if (memory.serial != kept.serial) {
    // A new connection: the server of the last one (closed, or gone) attached nothing here.
    int major = 0, minor = 0;
    Bool pixmaps = False;
    memory.serial = kept.serial;
    memory.attached = false;
    memory.usable = XShmQueryVersion(d, &major, &minor, &pixmaps) != 0;
  }
  if (!memory.usable) return std::nullopt;
  const int screen = DefaultScreen(d);
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                  &memory.info, unsigned(area.width), unsigned(area.height));
  if (!image) return std::nullopt;
  const std::size_t wanted = std::size_t(image->bytes_per_line) * std::size_t(image->height);
  if (!memory.attached || memory.segment.size < wanted) {
    if (memory.attached) XShmDetach(d, &memory.info);
    memory.attached = false;
    memory.info.shmaddr = memory.segment.fit(wanted);
    memory.info.shmid = memory.segment.id;
    memory.info.readOnly = False;
    memory.attached = memory.info.shmaddr && XShmAttach(d, &memory.info) && kept.trap->sync() == 0;
    // A server that cannot reach our memory (another host's) never will.
    memory.usable = memory.attached;
  }
  std::optional<Grab> grab;
  if (memory.attached) {
    image->data = memory.info.shmaddr;
    if (XShmGetImage(d, DefaultRootWindow(d), image, int(area.x), int(area.y), AllPlanes))
      grab = sized(image, width, height);
    else
      kept.trap->sync();
  }
  image->data = nullptr;
  XDestroyImage(image);
  return grab;
}

base::Result<Grab> grab_root(const KeptDisplay& kept, ScreenRect area, const std::set<std::uint32_t>& left_out,
                             std::uint32_t width, std::uint32_t height) {
  ::Display* d = kept.display;
  if (!left_out.empty()) {
    auto screen = read_screen();
    if (!screen) return std::unexpected(screen.error());
    // Overlays left out of captures (the screenshot card, its editor, the picker) are unmanaged.
    const auto covering = [&](const ScreenWindow& w) { return left_out.contains(w.id) && overlaps(w.frame, area); };
    const bool covers = std::ranges::any_of(screen->windows, covering) || std::ranges::any_of(screen->unmanaged, covering);
    if (covers) {
      if (!keep_children_redirected(d)) return std::unexpected(base::Report("the display cannot be redirected"));
      auto composed = compose(d, area, left_out);
      kept.trap->sync();
      if (!composed) return std::unexpected(composed.error());
      return sized(std::move(*composed), width, height);
    }
  }
  if (auto shared = grab_root_shared(kept, area, width, height)) return std::move(*shared);
  XImage* image = XGetImage(d, DefaultRootWindow(d), int(area.x), int(area.y), unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  if (!image) return std::unexpected(base::Report("the X server refused the screen grab"));
  Grab grab = sized(image, width, height);
  XDestroyImage(image);
  return grab;
}

}  // namespace

base::Result<Grab> grab_screen(ScreenRect area, const std::set<std::uint32_t>& left_out, bool draw_pointer,
                               std::uint32_t width, std::uint32_t height) {
  auto kept = kept_display();
  if (!kept) return std::unexpected(kept.error());
  auto grab = grab_root(*kept, area, left_out, width, height);
  if (grab && draw_pointer) {
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(kept->display)) {
      draw_pointer_image(*grab, *cursor, int(area.x), int(area.y), std::uint32_t(area.width),
                         std::uint32_t(area.height));
      XFree(cursor);
    }
  }
  return grab;
}

}  // namespace platform::x11
