#pragma once
// The frontmost window as the window manager publishes it (_NET_ACTIVE_WINDOW): its process,
// class and title. Without a window manager there is none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

struct ActiveWindow {
  std::optional<std::int32_t> pid;        // _NET_WM_PID
  std::optional<std::string> app_class;   // the class part of WM_CLASS
  std::optional<std::string> title;       // _NET_WM_NAME, else WM_NAME
};

// One short connection of its own; none without a display or an active window.
std::optional<ActiveWindow> active_window();

// The titles of the top-level windows (_NET_CLIENT_LIST) whose _NET_WM_PID is `pid`, in list
// order; empty without a display or a window manager's list.
std::vector<std::string> window_titles_of(std::int32_t pid);

}  // namespace platform::x11
