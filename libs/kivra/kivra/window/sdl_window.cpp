#include "kivra/window/sdl_window.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <cmath>
#include <utility>
#include <vector>

#include "base/sat_cast.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/window/scale.hpp"
#include "kivra/window/sdl_events.hpp"
#include "platform/x11_native_window.hpp"
#include "platform/x11_panel.hpp"
#include "platform/x11_windows.hpp"

namespace kivra::window {

struct SystemWindow::Native {
  SDL_Window* window = nullptr;
  bool shown = false;
  std::function<bool(int, int)> draggable;  // SDL's hit test asks it
  std::optional<SDL_Rect> text_input_rect;  // the caret the input method was last told of
  std::unique_ptr<platform::x11::VisibilityWatch> visibility;
  bool text_wanted = false;
  bool text_watched = false;  // the focus watch below is installed
  // Set for a window without a position of its own until its first show, when its frame is
  // known: the smallest inner size (points) it may be fitted to its work area at, and the scale.
  std::optional<std::pair<windows::PointSize, double>> fit_on_show;
  ~Native() {
    if (text_watched) SDL_DelEventWatch(&Native::text_watch, this);
    visibility.reset();
    if (shown) note_shown_window(-1);
    platform::app_icon::window_ended(window);
    if (window) SDL_DestroyWindow(window);
  }
  // A primary press, Tab, or a shortcut may move the keyboard focus to a field.
  static bool moves_focus(const SDL_Event& e, Uint32 id) {
    if (e.type == SDL_MOUSEBUTTONDOWN) return e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT;
    if (e.type != SDL_KEYDOWN || e.key.windowID != id) return false;
    return e.key.keysym.sym == SDLK_TAB || (e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
  }
  bool focused() const { return window != nullptr && SDL_GetKeyboardFocus() == window; }
  void apply_text_input(bool on) const {
    if (on == (SDL_IsTextInputActive() == SDL_TRUE)) return;
    if (on) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
  // Runs inside SDL's event pump as each event is queued, so the keys behind a focus change or
  // a press are read under the input state the change gives.
  static int text_watch(void* self, SDL_Event* event) {
    const auto* native = static_cast<const Native*>(self);
    const Uint32 id = SDL_GetWindowID(native->window);
    if (event->type == SDL_WINDOWEVENT && event->window.windowID == id) {
      if (event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) native->apply_text_input(native->text_wanted);
      if (event->window.event == SDL_WINDOWEVENT_FOCUS_LOST) native->apply_text_input(false);
    } else if (native->focused() && moves_focus(*event, id)) {
      native->apply_text_input(true);
    }
    return 0;
  }
};


namespace {
int pixels(float points, double scale) { return base::sat_cast<int>(std::round(points * scale)); }
int pixels(std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, 1u << 30)); }
float points(int pixels, double scale) { return static_cast<float>(pixels / scale); }

// A size in pixels as SDL's window coordinates: on Wayland logical units of `ratio` pixels each.
int logical(int pixels, double ratio) { return ratio == 1.0 ? pixels : std::max(1, static_cast<int>(std::lround(pixels / ratio))); }

// The work area of a screen in pixels: the window library reads _NET_WORKAREA, else the screen.
std::optional<SDL_Rect> work_area(int display) {
  SDL_Rect area{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0) return std::nullopt;
  return area;
}

// Lowers a window's limits to `w` by `h` pixels where they are above it, so that it may take
// that size.
void lower_limits(SDL_Window* window, int w, int h) {
  int min_w = 0;
  int min_h = 0;
  SDL_GetWindowMinimumSize(window, &min_w, &min_h);
  SDL_SetWindowMinimumSize(window, std::max(1, std::min(min_w, w)), std::max(1, std::min(min_h, h)));
  int max_w = 0;
  int max_h = 0;
  SDL_GetWindowMaximumSize(window, &max_w, &max_h);
  if (max_w > 0 && max_h > 0) SDL_SetWindowMaximumSize(window, std::min(max_w, w), std::min(max_h, h));
}

// Once shown, the window manager's frame is known: a window whose frame reaches out of the work
// area is fitted to it (frame and all) where the area holds `fit_min`, and moved into the area
// where it then fits. One that lies inside stays where it is.
void keep_in_work_area(SDL_Window* window, windows::PointSize fit_min, double scale) {
  const auto area = work_area(SDL_GetWindowDisplayIndex(window));
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (!area || SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return;
  // No frame (no window manager): the window opened as it was fitted and placed.
  if (top + left + bottom + right == 0) return;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  const auto inside = [&] {
    return x - left >= area->x && y - top >= area->y && x + w + right <= area->x + area->w && y + h + bottom <= area->y + area->h;
  };
  if (inside()) return;
  const auto fitted = windows::fitted_size({points(w, scale), points(h, scale)}, fit_min,
                                           {points(area->w, scale), points(area->h, scale)},
                                           {points(left + right, scale), points(top + bottom, scale)});
  if (fitted) {
    w = std::min(w, pixels(fitted->first, scale));
    h = std::min(h, pixels(fitted->second, scale));
    lower_limits(window, w, h);
    SDL_SetWindowSize(window, w, h);
  }
  const int outer_w = w + left + right;
  const int outer_h = h + top + bottom;
  if (outer_w > area->w || outer_h > area->h) return;  // too large to fit: where the library put it
  SDL_SetWindowPosition(window, area->x + left + (area->w - outer_w) / 2, area->y + top + (area->h - outer_h) / 2);
}
}  // namespace

std::expected<SystemWindow, WindowError> SystemWindow::create(const windows::WindowAttributes& a, double scale) {
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (a.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!a.decorations) flags |= SDL_WINDOW_BORDERLESS;
  if (a.level == windows::WindowLevel::always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (platform::activation_policy() == platform::ActivationPolicy::accessory) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // On Wayland SDL then gives the window buffers at its output's scale, with sizes and events in
  // logical units; this layer turns them into pixels. X11 windows are sized in pixels as ever.
  const bool wayland = backend() == Backend::wayland;
  if (wayland) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  const double ratio = wayland ? scale : 1.0;
  int w = 0;
  int h = 0;
  if (a.inner_size_pixels) {
    w = pixels(a.inner_size_pixels->first);
    h = pixels(a.inner_size_pixels->second);
  } else {
    w = pixels(a.inner_size_points.first, scale);
    h = pixels(a.inner_size_points.second, scale);
  }
  int x = a.position ? a.position->first : static_cast<int>(SDL_WINDOWPOS_CENTERED);
  int y = a.position ? a.position->second : static_cast<int>(SDL_WINDOWPOS_CENTERED);
  // A window without a position opens inside the work area of the screen the library centres it
  // on, fitted to it where it is larger and the area holds its fitting minimum.
  std::optional<windows::PointSize> fitted;
  if (!a.position) {
    if (const auto area = work_area(0)) {
      fitted = windows::fitted_size({points(w, scale), points(h, scale)}, a.fit_min_inner_size,
                                    {points(area->w, scale), points(area->h, scale)});
      // One that fits is centred by the library, as ever.
      if (fitted) {
        w = std::min(w, pixels(fitted->first, scale));
        h = std::min(h, pixels(fitted->second, scale));
        x = area->x + (area->w - w) / 2;
        y = area->y + (area->h - h) / 2;
      }
    }
  }
  // A transparent window asks for a 32-bit ARGB visual only where its alpha reaches the screen: a
  // compositing manager runs, or KIVRA_X11_ARGB=1 forces it (tests on a plain X server).
  bool argb = false;
  if (a.transparent && backend() == Backend::x11) {
    const char* forced = std::getenv("KIVRA_X11_ARGB");
    if ((forced != nullptr && std::string_view(forced) == "1") || ::platform::x11::compositing_manager_running()) {
      if (auto visual = ::platform::x11::argb_visual_id()) {
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
        argb = true;
      }
    }
  }
  SDL_Window* window = SDL_CreateWindow(a.title.c_str(), x, y, logical(std::max(w, 1), ratio), logical(std::max(h, 1), ratio), flags);
  if (argb) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!window) return std::unexpected(WindowError(WindowErrorKind::create_failed, SDL_GetError()));
  auto native = std::make_unique<Native>();
  native->window = window;
  platform::app_icon::window_made(window);
  SDL_SetWindowMinimumSize(window, logical(std::max(pixels(a.min_inner_size.first, scale), 1), ratio),
                           logical(std::max(pixels(a.min_inner_size.second, scale), 1), ratio));
  if (a.max_inner_size) {
    SDL_SetWindowMaximumSize(window, logical(std::max(pixels(a.max_inner_size->first, scale), 1), ratio),
                             logical(std::max(pixels(a.max_inner_size->second, scale), 1), ratio));
  }
  if (fitted) lower_limits(window, w, h);
  if (!a.position) native->fit_on_show = std::pair(a.fit_min_inner_size, scale);
  SystemWindow made(std::move(native));
  if (a.visible) made.show();
  return made;
}

SystemWindow::SystemWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SystemWindow::SystemWindow(SystemWindow&&) noexcept = default;
SystemWindow& SystemWindow::operator=(SystemWindow&&) noexcept = default;
SystemWindow::~SystemWindow() = default;

window::WindowId SystemWindow::id() const { return SDL_GetWindowID(native_->window); }

std::pair<std::int32_t, std::int32_t> SystemWindow::position() const {
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(native_->window, &x, &y);
  return {x, y};
}

std::pair<std::int32_t, std::int32_t> SystemWindow::inner_size() const {
  int w = 0;
  int h = 0;
  // In pixels: on Wayland SDL's window size is logical.
  SDL_GetWindowSizeInPixels(native_->window, &w, &h);
  return {w, h};
}

std::pair<std::int32_t, std::int32_t> SystemWindow::minimum_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowMinimumSize(native_->window, &w, &h);
  return {w, h};
}

std::optional<std::pair<float, float>> SystemWindow::screen_origin(double scale) const {
  if (scale <= 0) return std::nullopt;
  const auto [x, y] = position();
  return std::pair{static_cast<float>(x / scale), static_cast<float>(y / scale)};
}

float SystemWindow::backing_scale() const {
  const double own = display_scale();
  std::vector<window::ScreenScale> screens;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(i, &r) == 0) screens.push_back({{double(r.x), double(r.y), double(r.w), double(r.h)}, own});
  }
  const auto [x, y] = position();
  const auto [w, h] = inner_size();
  return window::backing_scale(native_->shown, {double(x), double(y), double(w), double(h)}, screens, own);
}

bool window_shown(WindowId id) {
  SDL_Window* window = SDL_GetWindowFromID(id);
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
}

bool SystemWindow::shown() const { return native_->shown; }

void SystemWindow::show() {
  if (native_->shown) return;
  SDL_ShowWindow(native_->window);
  native_->shown = true;
  note_shown_window(1);
  if (const auto fit = std::exchange(native_->fit_on_show, std::nullopt)) keep_in_work_area(native_->window, fit->first, fit->second);
}

void SystemWindow::hide() {
  if (!native_->shown) return;
  SDL_HideWindow(native_->window);
  native_->shown = false;
  note_shown_window(-1);
}

void SystemWindow::set_title(const std::string& title) { SDL_SetWindowTitle(native_->window, title.c_str()); }

void SystemWindow::minimize() { SDL_MinimizeWindow(native_->window); }
bool SystemWindow::maximized() const { return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_MAXIMIZED) != 0; }
void SystemWindow::maximize() { SDL_MaximizeWindow(native_->window); }
void SystemWindow::restore() { SDL_RestoreWindow(native_->window); }
bool SystemWindow::fullscreen() const { return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_FULLSCREEN) != 0; }
bool SystemWindow::borderless() const { return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_BORDERLESS) != 0; }

bool SystemWindow::set_drag_test(std::function<bool(int x, int y)> draggable) {
  const bool had = static_cast<bool>(native_->draggable);
  native_->draggable = std::move(draggable);
  if (!had) {
    // The record outlives the test: SDL drops it with the window, before the record goes.
    SDL_SetWindowHitTest(
        native_->window,
        [](SDL_Window*, const SDL_Point* at, void* data) {
          const auto* native = static_cast<const Native*>(data);
          return native->draggable && native->draggable(at->x, at->y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
        },
        native_.get());
  }
  return had;
}

bool SystemWindow::minimized() const {
  return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_MINIMIZED) != 0;
}

void SystemWindow::set_text_input_rect(float x, float y, float width, float height, double scale) {
  SDL_Rect rect{pixels(x, scale), pixels(y, scale), std::max(1, pixels(width, scale)), std::max(1, pixels(height, scale))};
  const std::optional<SDL_Rect>& last = native_->text_input_rect;
  if (last && last->x == rect.x && last->y == rect.y && last->w == rect.w && last->h == rect.h) return;
  native_->text_input_rect = rect;
  SDL_SetTextInputRect(&rect);
}

void SystemWindow::set_text_input(bool wanted) {
  native_->text_wanted = wanted;
  if (!native_->text_watched) {
    native_->text_watched = true;
    SDL_AddEventWatch(&Native::text_watch, native_.get());
  }
  if (native_->focused()) native_->apply_text_input(wanted);
}

bool SystemWindow::text_input_active() { return SDL_IsTextInputActive() == SDL_TRUE; }

void SystemWindow::raise() {
  show();
  // A window left on another virtual desktop is brought to this one first: raised there, it
  // would stay out of sight.
  if (const auto ids = platform::x11::x11_ids(native_->window)) {
    if (::platform::x11::move_to_current_desktop(static_cast<std::uint32_t>(ids->window))) {
      (void)::platform::x11::activate_window(static_cast<std::uint32_t>(ids->window));
    }
  }
  SDL_RaiseWindow(native_->window);
}

bool SystemWindow::iconic() const {
  if (!native_->shown) return false;
  if (minimized()) return true;
  const auto ids = platform::x11::x11_ids(native_->window);
  return ids && !::platform::x11::window_mapped(ids->display, ids->window);
}

void SystemWindow::deiconify() {
  if (const auto ids = platform::x11::x11_ids(native_->window)) {
    // A window manager unmaps the windows of the desktops not shown: such a window is brought
    // here rather than the view sent to its desktop.
    (void)::platform::x11::move_to_current_desktop(static_cast<std::uint32_t>(ids->window));
    (void)::platform::x11::activate_window(static_cast<std::uint32_t>(ids->window));
  }
}

namespace {

// The window library's cursor for a kind, made on first use and kept for the run (main thread
// only). X11 has no open or closed hand among SDL's system cursors: both grab kinds show the
// pointing hand in the library (the direct setter shows the theme's hands where it has them).
SDL_Cursor* library_cursor(cursor::CursorKind kind) {
  using K = cursor::CursorKind;
  static std::array<SDL_Cursor*, 12> made{};
  const auto at = static_cast<std::size_t>(kind == K::Image ? K::Default : kind);
  if (made[at] != nullptr) return made[at];
  if (kind == K::Hidden) {
    std::uint32_t clear = 0;
    if (SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(&clear, 1, 1, 32, 4, SDL_PIXELFORMAT_RGBA32)) {
      made[at] = SDL_CreateColorCursor(image, 0, 0);
      SDL_FreeSurface(image);
    }
    return made[at];
  }
  SDL_SystemCursor system = SDL_SYSTEM_CURSOR_ARROW;
  switch (kind) {
    case K::Pointer:
    case K::Grab:
    case K::Grabbing: system = SDL_SYSTEM_CURSOR_HAND; break;
    case K::Text: system = SDL_SYSTEM_CURSOR_IBEAM; break;
    case K::ColResize: system = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case K::RowResize: system = SDL_SYSTEM_CURSOR_SIZENS; break;
    case K::NotAllowed: system = SDL_SYSTEM_CURSOR_NO; break;
    case K::Move: system = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case K::Crosshair: system = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
    default: break;
  }
  made[at] = SDL_CreateSystemCursor(system);
  return made[at];
}

}  // namespace

void SystemWindow::set_cursor(cursor::CursorKind kind) {
  if (SDL_Cursor* shown = library_cursor(kind)) SDL_SetCursor(shown);
}

namespace {
std::optional<platform::x11::X11Ids> x11_ids_of(SDL_Window* window) { return platform::x11::x11_ids(window); }
}  // namespace

std::uint64_t SystemWindow::native_window_number() const {
  const auto ids = x11_ids_of(native_->window);
  return ids ? static_cast<std::uint64_t>(ids->window) : 0;
}

void* SystemWindow::native_display() const {
  const auto ids = x11_ids_of(native_->window);
  return ids ? ids->display : nullptr;
}

std::optional<SystemWindow::WaylandSurface> SystemWindow::wayland_surface() const {
  const auto ids = platform::x11::wayland_ids(native_->window);
  if (!ids) return std::nullopt;
  return WaylandSurface{ids->display, ids->surface};
}

int SystemWindow::visual_depth() const {
  const auto ids = x11_ids_of(native_->window);
  return ids ? ::platform::x11::window_depth(ids->display, ids->window) : 24;
}

void SystemWindow::set_taskbar_entry(bool shown) {
  if (const auto ids = x11_ids_of(native_->window)) {
    ::platform::x11::set_skip_taskbar(ids->display, ids->window, !shown, native_->shown);
  }
}

std::optional<std::chrono::nanoseconds> SystemWindow::refresh_period() const {
  const auto ids = x11_ids_of(native_->window);
  if (!ids) return std::nullopt;
  return ::platform::x11::refresh_period(ids->display, ids->window);
}

std::optional<SystemWindow::OnDisplay> SystemWindow::on_display() const {
  const int index = SDL_GetWindowDisplayIndex(native_->window);
  if (index < 0) return std::nullopt;
  OnDisplay on{static_cast<std::uint32_t>(index), refresh_period(), false};
  if (!on.period) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
      on.period = std::chrono::nanoseconds(1'000'000'000 / mode.refresh_rate);
    }
  }
  if (const auto ids = x11_ids_of(native_->window)) on.builtin = ::platform::x11::builtin_output(ids->display, ids->window);
  return on;
}

std::optional<std::string> SystemWindow::set_click_through() {
  const auto ids = x11_ids_of(native_->window);
  if (!ids) return std::string("the window library names no X11 window");
  return ::platform::x11::set_click_through(ids->display, ids->window);
}

void SystemWindow::watch_visibility(std::function<void(bool)> covered) {
  native_->visibility.reset();
  native_->visibility = platform::x11::VisibilityWatch::start(native_->window, std::move(covered));
}

void SystemWindow::move_outer(std::int32_t x, std::int32_t y) {
  // SDL places the content area; the decorations sit above and left of it.
  int top = 0;
  int left = 0;
  if (SDL_GetWindowBordersSize(native_->window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
  SDL_SetWindowPosition(native_->window, x + left, y + top);
}

void SystemWindow::place_on(std::optional<std::uint32_t> display, float x, float y, double scale) {
  int index = display ? static_cast<int>(*display) : SDL_GetWindowDisplayIndex(native_->window);
  if (index < 0 || index >= SDL_GetNumVideoDisplays()) index = 0;
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(index, &bounds) != 0) bounds = {};
  SDL_SetWindowPosition(native_->window, bounds.x + pixels(x, scale), bounds.y + pixels(y, scale));
}

void SystemWindow::set_frame(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  int w = 0;
  int h = 0;
  SDL_GetWindowSizeInPixels(native_->window, &w, &h);
  const double ratio = pixel_ratio(SDL_GetWindowID(native_->window));
  if (w != width || h != height) {
    SDL_SetWindowSize(native_->window, logical(std::max(width, 1), ratio), logical(std::max(height, 1), ratio));
  }
  int px = 0;
  int py = 0;
  SDL_GetWindowPosition(native_->window, &px, &py);
  if (px != x || py != y) SDL_SetWindowPosition(native_->window, x, y);
}

std::optional<std::array<std::int32_t, 4>> SystemWindow::screen_frame() const {
  const int index = SDL_GetWindowDisplayIndex(native_->window);
  SDL_Rect r{};
  if (index < 0 || SDL_GetDisplayUsableBounds(index, &r) != 0) return std::nullopt;
  return std::array<std::int32_t, 4>{r.x, r.y, r.w, r.h};
}

}  // namespace kivra::window

namespace kivra::window {

bool SystemWindow::set_keyboard_grab(bool grabbed) {
  SDL_SetWindowKeyboardGrab(native_->window, grabbed ? SDL_TRUE : SDL_FALSE);
  return SDL_GetWindowKeyboardGrab(native_->window) == SDL_TRUE;
}

input::drop_pointer::Probe SystemWindow::drop_probe(float scale) const {
  input::drop_pointer::Probe probe;
  SDL_GetGlobalMouseState(&probe.pointer_x, &probe.pointer_y);
  SDL_GetWindowPosition(native_->window, &probe.window_x, &probe.window_y);
  probe.scale = scale;
  return probe;
}

}  // namespace kivra::window
