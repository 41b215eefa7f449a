#pragma once
// The frontmost window as the window manager publishes it (_NET_ACTIVE_WINDOW): its process,
// class and title. Without a window manager there is none.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::x11 {

struct ActiveWindow {
  std::optional<std::int32_t> pid;        // _NET_WM_PID
  std::optional<std::string> app_class;   // the class part of WM_CLASS
  std::optional<std::string> title;       // _NET_WM_NAME, else WM_NAME
};

// One short connection of its own; none without a display or an active window.
std::optional<ActiveWindow> active_window();

}  // namespace platform::x11
