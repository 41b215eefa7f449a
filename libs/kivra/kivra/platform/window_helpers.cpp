#include "kivra/platform/window_helpers.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "kivra/platform/activation.hpp"
#include "platform/x11_native_window.hpp"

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

}  // namespace kivra::platform::x11
