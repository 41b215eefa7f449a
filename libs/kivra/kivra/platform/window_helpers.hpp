#pragma once
// The small native jobs of Kivra's windows and overlays on X11: resolving a placement to a frame
// on a screen, placing and measuring windows, and their window-manager hints. Kivra's top-left
// points are X11's, so nothing is flipped. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/gpu/process_state.hpp"
#include "kivra/overlay/placement.hpp"

struct SDL_Window;
union SDL_Event;

namespace kivra::platform::x11 {

// A frame in points, origin at the top-left of the desktop.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// A screen as the window library reports it: its display and its bounds in points.
struct ScreenInfo {
  std::uint32_t display = 0;
  Frame bounds;
  Frame usable;  // without panels and docks
};

// The frame an edge layout of `placement` gets among `screens` (the first is the primary one):
// the placement's screen, the one under `pointer` (left and top edges inclusive, right and bottom
// exclusive), else the caller's `current` display for a pointer placement, else the first.
std::optional<Frame> resolve_frame(const overlay::placement::Layout& layout,
                                   const overlay::placement::Placement& placement,
                                   const std::vector<ScreenInfo>& screens, std::optional<std::pair<double, double>> pointer,
                                   std::optional<std::uint32_t> current);

// The X window of a window library's window and the Xlib connection it lives on.
struct X11Ids {
  void* display = nullptr;
  unsigned long window = 0;
};
std::optional<X11Ids> x11_ids(SDL_Window* window);
// The compositor connection (wl_display*) and the surface (wl_surface*) of a window on the window
// library's Wayland backend; none for an X11 window.
struct WaylandIds {
  void* display = nullptr;
  void* surface = nullptr;
};
std::optional<WaylandIds> wayland_ids(SDL_Window* window);

// The screens the window library knows, first the primary one; empty off the main thread.
std::vector<ScreenInfo> screens();
// The pointer on the desktop, in points.
std::optional<std::pair<double, double>> pointer();

// Window-manager hints of `configure_window` on the window's X connection: above other windows
// for a level above 0, on every workspace for CanJoinAllSpaces. A shadow belongs to the
// compositor: nothing to set.
struct WindowOptions {
  std::optional<long> level;
  bool all_workspaces = false;
  std::optional<bool> capture_excluded;
};
void configure_window(void* display, unsigned long window, const WindowOptions& options, bool mapped);

// Puts a window library's window where an edge layout of that size goes (centred at the top unless
// the placement's mode says otherwise); nothing when it is there already.
void place_window(SDL_Window* window, const overlay::placement::Placement& placement, float width, float height);
// Moves and sizes a window (points from the desktop's top-left); an unchanged frame sends the
// server nothing. Nothing off the main thread, without a window or without screens.
void set_window_frame(SDL_Window* window, const Frame& frame);

struct WindowGeometry {
  Frame outer;    // with the window manager's frame (_NET_FRAME_EXTENTS)
  Frame visible;  // the usable part of the window's screen
  float scale = 1.0F;
};
std::optional<WindowGeometry> window_geometry(SDL_Window* window);
// The outer size of a window whose contents are `width` by `height`.
std::optional<std::pair<double, double>> outer_size(SDL_Window* window, double width, double height);

// `set_dock_icon` (kivra/gpu/process_state.hpp) shows or hides the application in the taskbar:
// the windows given and those made later. The application menu is the menus' own business on
// Linux desktops.

// Keeps stale contents at the window's top-left while it resizes (NorthWest bit gravity); true.
bool pin_contents_top_left(void* display, unsigned long window);
// The colour (0xRRGGBB) the server fills the window with where it has no picture yet; false
// where the window's visual takes none.
bool set_background_rgb(void* display, unsigned long window, std::uint32_t rgb);

// Follows the X server's visibility of a window library's window (VisibilityNotify, read from the
// library's raw events): `covered` hears true when other windows cover all of it and false when
// some of it shows again. Main thread; the watch ends with the value.
class VisibilityWatch {
 public:
  static std::unique_ptr<VisibilityWatch> start(SDL_Window* window, std::function<void(bool)> covered);
  ~VisibilityWatch();
  VisibilityWatch(const VisibilityWatch&) = delete;
  VisibilityWatch& operator=(const VisibilityWatch&) = delete;

 private:
  VisibilityWatch(unsigned long window, std::function<void(bool)> covered)
      : window_(window), covered_(std::move(covered)) {}
  static int on_event(void* self, SDL_Event* event);
  unsigned long window_;
  std::function<void(bool)> covered_;
};

}  // namespace kivra::platform::x11
