#pragma once
// The screen as the window manager lays it out: the EWMH window list front to back with each
// window's geometry, owner and layer, and the monitors with the work area that docks and panels
// leave free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// _NET_WM_WINDOW_TYPE, reduced to what the layer table tells apart.
enum class WindowType : std::uint8_t { normal, utility, toolbar, dock, menu, popup, tooltip, notification, other };

struct ListedWindow {
  std::uint32_t id = 0;  // the client window's X id
  std::string title;     // _NET_WM_NAME, else WM_NAME
  std::int32_t pid = 0;  // _NET_WM_PID; 0 when unknown
  std::string app;       // WM_CLASS's class, else the process name
  std::optional<std::string> application_id;  // _GTK_APPLICATION_ID
  double x = 0, y = 0, width = 0, height = 0;  // the client area in root coordinates
  double opacity = 1.0;  // _NET_WM_WINDOW_OPACITY, 1.0 when absent
  WindowType type = WindowType::normal;
  bool override_redirect = false;
  // The layer table: normal 0; utility, toolbar and the "above" state 3; dock 20; menus,
  // pop-ups, tooltips, notifications and override-redirect windows 101.
  std::int32_t layer = 0;
};

// The layer of a window of this type and state.
std::int32_t layer_of(WindowType type, bool above, bool override_redirect);

// Viewable windows, front to back: override-redirect windows of the root first (topmost first),
// then _NET_CLIENT_LIST_STACKING reversed. Empty without a display.
std::vector<ListedWindow> window_list();

struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};
struct MonitorArea {
  Area frame;    // the RandR monitor
  Area visible;  // the monitor less what _NET_WORKAREA leaves out (docks, panels)
};
// One entry per RandR monitor; empty without a display.
std::vector<MonitorArea> monitor_areas();

}  // namespace platform::x11
