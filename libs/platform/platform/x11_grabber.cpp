// The grabber: a recording's frames of a screen area or a window, through a connection of its
// own, watched with DAMAGE and read through shared memory where the server allows it.

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/x11_connection.hpp"
#include "platform/x11_grab.hpp"
#include "platform/x11_screen.hpp"

namespace platform::x11 {
namespace {

// The parts of `area` that windows of `left_out` cover, with their frames: each viewable one's
// top-level window, clipped to the area.
std::vector<ScreenRect> left_out_shown(::Display* d, ::Window root, const ScreenRect& area,
                                       const std::set<std::uint32_t>& left_out) {
  std::vector<ScreenRect> shown;
  for (std::uint32_t window : left_out) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) continue;
    const ::Window top = top_level(d, root, window);
    XWindowAttributes frame;
    if (!XGetWindowAttributes(d, top, &frame)) continue;
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d, top, root, 0, 0, &x, &y, &child);
    const double left = std::max(area.x, double(x) - frame.border_width);
    const double top_y = std::max(area.y, double(y) - frame.border_width);
    const double right = std::min(area.x + area.width, double(x) + frame.width + frame.border_width);
    const double bottom = std::min(area.y + area.height, double(y) + frame.height + frame.border_width);
    if (right > left && bottom > top_y) shown.push_back({left, top_y, right - left, bottom - top_y});
  }
  return shown;
}

bool inside(const XRectangle& r, const ScreenRect& of) {
  return r.x >= of.x && r.y >= of.y && r.x + r.width <= of.x + of.width && r.y + r.height <= of.y + of.height;
}

// `piece`'s rows over the rows of `into`, whose top-left pixel is at (`x`, `y`) of the piece's
// frame of reference.
void patch(const Grabber::Rows& into, const Grab& piece, std::uint32_t x, std::uint32_t y) {
  auto* base = const_cast<std::uint8_t*>(into.data);
  const std::uint32_t width = std::min(piece.width, into.width > x ? into.width - x : 0);
  const std::uint32_t height = std::min(piece.height, into.height > y ? into.height - y : 0);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(base + std::size_t(y + row) * into.stride + std::size_t(x) * 4,
                piece.pixels.data() + std::size_t(row) * piece.width * 4, std::size_t(width) * 4);
}

// The rows of a 32-bit image into `into`, as they are: X's 24-bit-depth pixels are B, G, R and a
// padding byte in memory, which every reader of a grab takes as opaque.
void copy_rows(Grab& into, XImage* image) {
  into.width = std::uint32_t(image->width);
  into.height = std::uint32_t(image->height);
  const std::size_t row = std::size_t(image->width) * 4;
  into.pixels.resize(row * std::size_t(image->height));
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
    for (int y = 0; y < image->height; ++y)
      std::memcpy(&into.pixels[std::size_t(y) * row], image->data + std::size_t(y) * std::size_t(image->bytes_per_line), row);
  } else {
    paint(into, {0, 0, double(image->width), double(image->height)}, image, 0, 0);
  }
}

}  // namespace

struct Grabber::State {
  DisplayPtr display;
  std::unique_ptr<ErrorTrap> trap;
  ::Window root = 0;
  ::Window window = 0;  // a window source, else 0
  ScreenRect area;      // an area source's pixels
  Atom monitor_name = None;
  std::chrono::steady_clock::time_point monitor_checked;
  int damage_event = 0;
  Damage damage = 0;
  bool use_shm = false;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int image_depth = 0;
  bool first = true;
  int pointer_x = INT_MIN, pointer_y = INT_MIN;
  unsigned long cursor_serial = 0;

  // A shared segment that `grab_lent` lends out with its frames. The server lets go of it when
  // the grabber closes; its memory stays mapped until the last frame showing it is dropped.
  struct Lendable {
    XImage* image = nullptr;  // the segment's size and layout; its data is the segment
    XShmSegmentInfo shm{};
    int depth = 0;
    ~Lendable() {
      if (shm.shmaddr) shmdt(shm.shmaddr);
      if (image) {
        image->data = nullptr;
        XDestroyImage(image);
      }
    }
  };
  // Enough for a full frame queue and the frames being encoded and grabbed.
  static constexpr std::size_t max_lent = 12;
  std::vector<std::shared_ptr<Lendable>> lendable;  // a segment is lent while another holds it

  ~State() {
    for (const auto& segment : lendable) XShmDetach(display.get(), &segment->shm);
    drop_image();
    if (damage) XDamageDestroy(display.get(), damage);
    XSync(display.get(), False);
  }

  void drop_image() {
    if (!image) return;
    if (shm.shmaddr) {
      XShmDetach(display.get(), &shm);
      XSync(display.get(), False);
      shmdt(shm.shmaddr);
      shm = {};
    }
    image->data = nullptr;
    XDestroyImage(image);
    image = nullptr;
  }

  // An image of a visual of this depth for the shared segment `info` will hold (its data not yet
  // attached); none when the server makes none.
  XImage* create_shm_image(XShmSegmentInfo* info, unsigned width, unsigned height, int depth) {
    ::Display* d = display.get();
    XVisualInfo wanted{};
    wanted.depth = depth;
    wanted.screen = DefaultScreen(d);
    int found = 0;
    XVisualInfo* visuals = XGetVisualInfo(d, VisualDepthMask | VisualScreenMask, &wanted, &found);
    Visual* visual = found > 0 ? visuals[0].visual : DefaultVisual(d, DefaultScreen(d));
    XImage* made = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, info, width, height);
    if (visuals) XFree(visuals);
    return made;
  }

  // A shared-memory image of this size and depth, made once and kept while the size holds; none
  // without MIT-SHM (the grab then goes through XGetImage).
  XImage* shm_image(unsigned width, unsigned height, int depth) {
    if (!use_shm) return nullptr;
    if (image && unsigned(image->width) == width && unsigned(image->height) == height && image_depth == depth)
      return image;
    drop_image();
    ::Display* d = display.get();
    image = create_shm_image(&shm, width, height, depth);
    if (!image) return nullptr;
    shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(image);
      image = nullptr;
      use_shm = false;
      return nullptr;
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    const bool attached = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached || trap->sync() != 0) {
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      shm = {};
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      use_shm = false;
      return nullptr;
    }
    image_depth = depth;
    return image;
  }

  // The pixels of `drawable` at (x, y), through MIT-SHM where it can.
  bool read(Grab& into, Drawable drawable, int x, int y, unsigned width, unsigned height, int depth) {
    if (XImage* shared = shm_image(width, height, depth)) {
      if (XShmGetImage(display.get(), drawable, shared, x, y, AllPlanes) && trap->sync() == 0) {
        copy_rows(into, shared);
        return true;
      }
      return false;
    }
    XImage* plain = XGetImage(display.get(), drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (!plain) return false;
    copy_rows(into, plain);
    XDestroyImage(plain);
    return true;
  }

  // A segment of this size and depth that no kept frame shows, made when none is free; none
  // without MIT-SHM or once `max_lent` are lent.
  std::shared_ptr<Lendable> free_segment(unsigned width, unsigned height, int depth) {
    if (!use_shm) return nullptr;
    ::Display* d = display.get();
    // Segments of another size (a resized window) go once they come back.
    std::erase_if(lendable, [&](const std::shared_ptr<Lendable>& segment) {
      const bool stale = segment.use_count() == 1 && (unsigned(segment->image->width) != width ||
                                                      unsigned(segment->image->height) != height || segment->depth != depth);
      if (stale) XShmDetach(d, &segment->shm);
      return stale;
    });
    for (const auto& segment : lendable)
      if (segment.use_count() == 1 && unsigned(segment->image->width) == width &&
          unsigned(segment->image->height) == height && segment->depth == depth) {
        // The last reader's release of its frame comes before the server writes the segment again.
        std::atomic_thread_fence(std::memory_order_acquire);
        return segment;
      }
    if (lendable.size() >= max_lent) return nullptr;
    auto segment = std::make_shared<Lendable>();
    segment->depth = depth;
    segment->image = create_shm_image(&segment->shm, width, height, depth);
    if (!segment->image) return nullptr;
    segment->shm.shmid = shmget(IPC_PRIVATE, std::size_t(segment->image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment->shm.shmid < 0) return nullptr;
    void* at = shmat(segment->shm.shmid, nullptr, 0);
    shmctl(segment->shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (at == reinterpret_cast<void*>(-1)) return nullptr;
    segment->shm.shmaddr = segment->image->data = static_cast<char*>(at);
    segment->shm.readOnly = False;
    const bool attached = XShmAttach(d, &segment->shm);
    if (!attached || trap->sync() != 0) {
      use_shm = false;
      return nullptr;
    }
    lendable.push_back(segment);
    return segment;
  }

  // The pixels of `drawable` at (x, y) left in a free segment, which `frame` then shows; false
  // where there is none or the server refuses, and the caller reads them the usual way.
  bool read_lent(Frame& frame, Drawable drawable, int x, int y, unsigned width, unsigned height, int depth) {
    auto segment = free_segment(width, height, depth);
    if (!segment || !XShmGetImage(display.get(), drawable, segment->image, x, y, AllPlanes) || trap->sync() != 0)
      return false;
    const XImage& image = *segment->image;
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst) return false;
    frame.lent = {reinterpret_cast<const std::uint8_t*>(image.data), std::size_t(image.bytes_per_line),
                  std::uint32_t(image.width), std::uint32_t(image.height)};
    frame.lease = std::move(segment);
    return true;
  }

  // Whether damage arrived since the last call outside `ignored` (the parts left-out windows
  // cover, whose own drawing changes nothing the picture shows); the damage is taken away, so that
  // what changes from here on is seen by the next call.
  bool take_damage(const std::vector<ScreenRect>& ignored) {
    ::Display* d = display.get();
    bool damaged = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damage_event + XDamageNotify) damaged = true;
    }
    if (!damaged || ignored.empty()) {
      XDamageSubtract(d, damage, None, None);
      return damaged;
    }
    const XserverRegion parts = XFixesCreateRegion(d, nullptr, 0);
    XDamageSubtract(d, damage, None, parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, parts, &count);
    // A region the server could not send is taken as changed everywhere.
    damaged = rects == nullptr;
    for (int i = 0; i < count && !damaged; ++i)
      damaged = std::none_of(ignored.begin(), ignored.end(), [&](const ScreenRect& r) { return inside(rects[i], r); });
    if (rects) XFree(rects);
    XFixesDestroyRegion(d, parts);
    return damaged;
  }

  bool monitor_present() {
    if (monitor_name == None) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - monitor_checked < std::chrono::milliseconds(500)) return true;
    monitor_checked = now;
    int count = 0;
    bool present = false;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display.get(), root, True, &count)) {
      for (int i = 0; i < count; ++i) present = present || monitors[i].name == monitor_name;
      XRRFreeMonitors(monitors);
    }
    return present;
  }
};

Grabber::Grabber(std::unique_ptr<State> state) : state_(std::move(state)) {}
Grabber::~Grabber() = default;

namespace {

base::Result<std::unique_ptr<Grabber::State>> open_state() {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  auto state = std::make_unique<Grabber::State>();
  state->display = std::move(*display);
  ::Display* d = state->display.get();
  state->trap = std::make_unique<ErrorTrap>(d);
  state->root = DefaultRootWindow(d);
  int error_base = 0;
  if (!XDamageQueryExtension(d, &state->damage_event, &error_base))
    return std::unexpected(base::Report("the X server has no DAMAGE extension"));
  int major = 0, minor = 0;
  Bool pixmaps = False;
  state->use_shm = XShmQueryVersion(d, &major, &minor, &pixmaps) != 0;
  return state;
}

}  // namespace

base::Result<std::unique_ptr<Grabber>> Grabber::open_area(ScreenRect area, std::uint32_t monitor) {
  auto state = open_state();
  if (!state) return std::unexpected(state.error());
  State& s = **state;
  ::Display* d = s.display.get();
  s.area = area;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(d, s.root, True, &count)) {
    if (monitor >= 1 && int(monitor) <= count) s.monitor_name = monitors[monitor - 1].name;
    XRRFreeMonitors(monitors);
  }
  s.monitor_checked = std::chrono::steady_clock::now();
  s.damage = XDamageCreate(d, s.root, XDamageReportNonEmpty);
  if (s.trap->sync() != 0) return std::unexpected(base::Report("the X server refused to watch the screen"));
  return std::unique_ptr<Grabber>(new Grabber(std::move(*state)));
}

base::Result<std::unique_ptr<Grabber>> Grabber::open_window(std::uint32_t window) {
  auto state = open_state();
  if (!state) return std::unexpected(state.error());
  State& s = **state;
  ::Display* d = s.display.get();
  if (!keep_children_redirected(d)) return std::unexpected(base::Report("the display cannot be redirected"));
  s.window = window;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, window, &attributes) || s.trap->sync() != 0)
    return std::unexpected(base::Report("the window is gone"));
  s.damage = XDamageCreate(d, window, XDamageReportNonEmpty);
  if (s.trap->sync() != 0) return std::unexpected(base::Report("the window is gone"));
  return std::unique_ptr<Grabber>(new Grabber(std::move(*state)));
}

namespace {

// A frame without a picture (a window not shown): idle.
Grabber::Frame idle_frame(const ScreenRect& rect) {
  Grabber::Frame frame;
  frame.rect = rect;
  return frame;
}

}  // namespace

base::Result<Grabber::Frame> Grabber::grab(bool draw_pointer, const std::set<std::uint32_t>& left_out, Grab reuse) {
  return take(draw_pointer, left_out, std::move(reuse), false);
}

base::Result<Grabber::Frame> Grabber::grab_lent(bool draw_pointer, const std::set<std::uint32_t>& left_out,
                                                Grab reuse) {
  return take(draw_pointer, left_out, std::move(reuse), true);
}

base::Result<Grabber::Frame> Grabber::take(bool draw_pointer, const std::set<std::uint32_t>& left_out, Grab reuse,
                                           bool lend) {
  State& s = *state_;
  ::Display* d = s.display.get();
  Frame frame;
  frame.image = std::move(reuse);
  // A left-out window that closed since it was named answers its lookup with BadWindow; that
  // error is the lookup's, not the grab's, and must not fail the read after it.
  std::vector<ScreenRect> covered;
  if (!s.window && !left_out.empty()) {
    covered = left_out_shown(d, s.root, s.area, left_out);
    s.trap->sync();
  }
  frame.changed = s.take_damage(covered) || s.first;
  if (s.window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, s.window, &attributes) || s.trap->sync() != 0)
      return std::unexpected(base::Report("the window is gone"));
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d, s.window, s.root, 0, 0, &x, &y, &child);
    frame.rect = {double(x), double(y), double(attributes.width), double(attributes.height)};
    // A window that is not shown (minimised, on another desktop) has no picture: the frame is idle.
    if (attributes.map_state != IsViewable) return idle_frame(frame.rect);
    const ::Window top = top_level(d, s.root, s.window);
    int inside_x = 0, inside_y = 0;
    XTranslateCoordinates(d, s.window, top, 0, 0, &inside_x, &inside_y, &child);
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
    XWindowAttributes top_attributes;
    const int depth = XGetWindowAttributes(d, top, &top_attributes) ? top_attributes.depth : attributes.depth;
    const bool read = (lend && s.read_lent(frame, pixmap, inside_x, inside_y, unsigned(attributes.width),
                                           unsigned(attributes.height), depth)) ||
                      s.read(frame.image, pixmap, inside_x, inside_y, unsigned(attributes.width),
                             unsigned(attributes.height), depth);
    XFreePixmap(d, pixmap);
    if (!read) {
      if (s.trap->sync() != 0 && !XGetWindowAttributes(d, s.window, &attributes))
        return std::unexpected(base::Report("the window is gone"));
      return idle_frame(frame.rect);
    }
  } else {
    if (!s.monitor_present()) return std::unexpected(base::Report("the monitor was removed"));
    frame.rect = s.area;
    if (!(lend && s.read_lent(frame, s.root, int(s.area.x), int(s.area.y), unsigned(s.area.width),
                              unsigned(s.area.height), DefaultDepth(d, DefaultScreen(d)))) &&
        !s.read(frame.image, s.root, int(s.area.x), int(s.area.y), unsigned(s.area.width), unsigned(s.area.height),
                DefaultDepth(d, DefaultScreen(d)))) {
      return std::unexpected(base::Report("the X server refused the screen grab"));
    }
    // Only where left-out windows stand is the picture composed from what lies beneath them: the
    // rest is the screen's grab as it is, so a small left-out window costs a small compose.
    if (!covered.empty() && !keep_children_redirected(d))
      return std::unexpected(base::Report("the display cannot be redirected"));
    for (const ScreenRect& part : covered) {
      auto composed = compose(d, part, left_out);
      s.trap->sync();
      if (!composed) return std::unexpected(composed.error());
      patch(frame.pixels(), *composed, std::uint32_t(part.x - s.area.x), std::uint32_t(part.y - s.area.y));
    }
  }
  s.first = false;
  if (draw_pointer) {
    if (XFixesCursorImage* cursor = XFixesGetCursorImage(d)) {
      if (cursor->x != s.pointer_x || cursor->y != s.pointer_y || cursor->cursor_serial != s.cursor_serial) {
        frame.changed = true;
        s.pointer_x = cursor->x, s.pointer_y = cursor->y, s.cursor_serial = cursor->cursor_serial;
      }
      // A lent segment is the grabber's own until the next grab into it.
      const Rows rows = frame.pixels();
      draw_pointer_rows(const_cast<std::uint8_t*>(rows.data), rows.stride, rows.width, rows.height, *cursor,
                        int(frame.rect.x), int(frame.rect.y), rows.width, rows.height);
      XFree(cursor);
    }
  }
  return frame;
}
}  // namespace platform::x11
