#include "kivra/platform/window_helpers.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>
// The X11 members of SDL's window-manager record would bring Xlib in, whose headers belong to the
// platform library: the record is read through its plain bytes instead, whose X11 layout (the
// Display pointer, then the Window id) is SDL's stable ABI.
#undef SDL_VIDEO_DRIVER_X11
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivra/platform/activation.hpp"
#include "platform/x11_native_window.hpp"
#include "platform/x11_panel.hpp"

namespace kivra::platform::x11 {

namespace {

namespace pl = overlay::placement;

bool contains(const Frame& f, double x, double y) {
  return x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height;
}

// At least one point; NaN counts as one.
double at_least_one(float v) { return std::isnan(v) ? 1.0 : std::max(1.0, static_cast<double>(v)); }

}  // namespace

std::optional<Frame> resolve_frame(const pl::Layout& layout, const pl::Placement& placement,
                                   const std::vector<ScreenInfo>& screens,
                                   std::optional<std::pair<double, double>> pointer,
                                   std::optional<std::uint32_t> current) {
  if (screens.empty()) return std::nullopt;
  const auto by_display = [&](std::uint32_t id) -> const ScreenInfo* {
    for (const auto& s : screens) {
      if (s.display == id) return &s;
    }
    return nullptr;
  };
  const ScreenInfo* chosen = nullptr;
  if (const auto* m = std::get_if<pl::Monitor>(&placement.screen)) chosen = by_display(m->display);
  if (const auto* d = std::get_if<pl::Display>(&placement.screen)) chosen = by_display(d->id);
  const bool by_pointer = std::holds_alternative<pl::Pointer>(placement.screen);
  if (by_pointer && pointer) {
    for (const auto& s : screens) {
      if (contains(s.bounds, pointer->first, pointer->second)) {
        chosen = &s;
        break;
      }
    }
  }
  if (chosen == nullptr && by_pointer && current) chosen = by_display(*current);
  // An unplugged screen, or the primary one: the first of the list.
  if (chosen == nullptr) chosen = &screens.front();
  const Frame& screen = chosen->bounds;

  double w = at_least_one(layout.width);
  double h = at_least_one(layout.height);
  double vertical = layout.vertical_inset;
  double horizontal = layout.horizontal_inset;
  std::uint8_t align = layout.align;
  bool bottom = layout.bottom;
  if (placement.mode) {
    if (std::holds_alternative<pl::Fill>(*placement.mode)) return screen;
    if (const auto* at = std::get_if<pl::At>(&*placement.mode)) {
      return Frame{screen.x + at->x, screen.y + at->y, at_least_one(at->width), at_least_one(at->height)};
    }
    const auto& anchored = std::get<pl::Anchored>(*placement.mode);
    align = anchored.align;
    bottom = anchored.bottom;
    vertical = anchored.vertical;
    horizontal = anchored.horizontal;
  }
  const double free_w = screen.width - w;
  const double free_h = screen.height - h;
  const double x = align == 0 ? horizontal : align == 1 ? free_w * 0.5 : free_w - horizontal;
  const double y = bottom ? free_h - vertical : vertical;
  return Frame{screen.x + x, screen.y + y, w, h};
}

std::optional<X11Ids> x11_ids(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  static_assert(sizeof(info.info.dummy) >= sizeof(void*) + sizeof(unsigned long));
  X11Ids ids;
  std::memcpy(&ids.display, info.info.dummy, sizeof(void*));
  std::memcpy(&ids.window, info.info.dummy + sizeof(void*), sizeof(unsigned long));
  return ids;
}

std::optional<WaylandIds> wayland_ids(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return std::nullopt;
  // The Wayland members are plain pointers to declared types: they bring no header in.
  const WaylandIds ids{info.info.wl.display, info.info.wl.surface};
  if (ids.display == nullptr || ids.surface == nullptr) return std::nullopt;
  return ids;
}

std::vector<ScreenInfo> screens() {
  std::vector<ScreenInfo> out;
  if (!on_main_thread()) return out;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds{};
    SDL_Rect usable{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    out.push_back(ScreenInfo{static_cast<std::uint32_t>(i),
                             Frame{double(bounds.x), double(bounds.y), double(bounds.w), double(bounds.h)},
                             Frame{double(usable.x), double(usable.y), double(usable.w), double(usable.h)}});
  }
  return out;
}

std::optional<std::pair<double, double>> pointer() {
  int x = 0;
  int y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  return std::pair{double(x), double(y)};
}

namespace {
std::optional<Frame> frame_of(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  return Frame{double(x), double(y), double(w), double(h)};
}
int whole(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

void set_window_frame(SDL_Window* window, const Frame& frame) {
  if (!on_main_thread() || window == nullptr || SDL_GetNumVideoDisplays() < 1) return;
  const Frame now = *frame_of(window);
  if (whole(now.x) != whole(frame.x) || whole(now.y) != whole(frame.y)) {
    SDL_SetWindowPosition(window, whole(frame.x), whole(frame.y));
  }
  if (whole(now.width) != whole(frame.width) || whole(now.height) != whole(frame.height)) {
    SDL_SetWindowSize(window, std::max(1, whole(frame.width)), std::max(1, whole(frame.height)));
  }
}

void place_window(SDL_Window* window, const pl::Placement& placement, float width, float height) {
  if (!on_main_thread() || window == nullptr) return;
  const int index = SDL_GetWindowDisplayIndex(window);
  const auto current = index >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(index)) : std::nullopt;
  const pl::Layout layout{width, height, 0.0F, 0.0F, 1, false};
  if (const auto frame = resolve_frame(layout, placement, screens(), pointer(), current)) set_window_frame(window, *frame);
}

std::optional<WindowGeometry> window_geometry(SDL_Window* window) {
  if (!on_main_thread() || window == nullptr) return std::nullopt;
  const int index = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable{};
  if (index < 0 || SDL_GetDisplayUsableBounds(index, &usable) != 0) return std::nullopt;
  const Frame content = *frame_of(window);
  Frame outer = content;
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
    outer = Frame{content.x - left, content.y - top, content.width + left + right, content.height + top + bottom};
  }
  int drawable_w = 0;
  int drawable_h = 0;
  SDL_Vulkan_GetDrawableSize(window, &drawable_w, &drawable_h);
  const float scale = drawable_w > 0 && content.width > 0 ? static_cast<float>(drawable_w / content.width) : 1.0F;
  return WindowGeometry{outer, Frame{double(usable.x), double(usable.y), double(usable.w), double(usable.h)}, scale};
}

std::optional<std::pair<double, double>> outer_size(SDL_Window* window, double width, double height) {
  if (window == nullptr) return std::nullopt;
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  // No extents (no window manager, or not yet mapped): the window is its contents.
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return std::pair{width, height};
  return std::pair{width + left + right, height + top + bottom};
}

void set_dock_icon(bool show, const std::vector<SDL_Window*>& windows) {
  if (!on_main_thread()) return;
  set_activation_policy(show ? ActivationPolicy::regular : ActivationPolicy::accessory);
  for (SDL_Window* window : windows) {
    if (const auto ids = x11_ids(window)) {
      ::platform::x11::set_skip_taskbar(ids->display, ids->window, !show,
                                        (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0);
    }
  }
}

void configure_window(void* display, unsigned long window, const WindowOptions& options, bool mapped) {
  if (options.level) {
    ::platform::x11::set_wm_state(display, window, "_NET_WM_STATE_ABOVE", *options.level > 0, mapped);
  }
  if (options.all_workspaces) ::platform::x11::set_wm_state(display, window, "_NET_WM_STATE_STICKY", true, mapped);
  if (options.capture_excluded) ::platform::x11::set_capture_excluded(window, *options.capture_excluded);
}

bool pin_contents_top_left(void* display, unsigned long window) {
  ::platform::x11::set_top_left_gravity(display, window);
  return true;
}

bool set_background_rgb(void* display, unsigned long window, std::uint32_t rgb) {
  return ::platform::x11::set_background_rgb(display, window, rgb);
}

std::unique_ptr<VisibilityWatch> VisibilityWatch::start(SDL_Window* window, std::function<void(bool)> covered) {
  const auto ids = x11_ids(window);
  if (!ids) return nullptr;
  ::platform::x11::watch_visibility(ids->display, ids->window);
  // The raw X events reach the watch only while the library passes them on.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  std::unique_ptr<VisibilityWatch> watch(new VisibilityWatch(ids->window, std::move(covered)));
  SDL_AddEventWatch(&VisibilityWatch::on_event, watch.get());
  return watch;
}

VisibilityWatch::~VisibilityWatch() { SDL_DelEventWatch(&VisibilityWatch::on_event, this); }

int VisibilityWatch::on_event(void* self, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT || event->syswm.msg == nullptr) return 0;
  const SDL_SysWMmsg& msg = *event->syswm.msg;
  if (msg.subsystem != SDL_SYSWM_X11) return 0;
  auto* watch = static_cast<VisibilityWatch*>(self);
  // The message's bytes are the XEvent (see the note on SDL's record above).
  const auto seen = ::platform::x11::read_window_event(&msg.msg.dummy, watch->window_);
  if (seen.kind == ::platform::x11::WindowEvent::Kind::visibility) watch->covered_(seen.fully_obscured);
  return 0;
}

}  // namespace kivra::platform::x11
