#pragma once
// The frontmost window as the window manager publishes it (_NET_ACTIVE_WINDOW): its process,
// class and title. Without a window manager there is none.

#include <chrono>
#include <cstdint>
#include <memory>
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

// The active window for a caller that asks again and again: one connection kept open hears of
// changes to the root's _NET_ACTIVE_WINDOW and to the active window's pid, class and title, and
// a reading asks the server again only after one, so that asking while nothing changes costs
// no round trip and wakes neither the server nor the caller. One thread at a time; the display
// must outlive the watch (its loss ends the process, as for every connection).
class ActiveWindowWatch {
 public:
  ActiveWindowWatch();
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;
  // As `active_window`; a display that cannot be opened is tried again on the next call.
  std::optional<ActiveWindow> current();
  // Waits until the active window may have changed (the connection has news for `current`),
  // `stop` is readable, or `at_most` passed; with no display open yet, `at_most` or a second.
  // Answers whether `stop` was readable.
  bool wait(int stop, std::optional<std::chrono::milliseconds> at_most);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Asks the window manager to raise and focus `window` (a _NET_ACTIVE_WINDOW message from a
// pager, source 2, which window managers do not refuse as they may an application's). False
// without a display.
bool activate_window(std::uint32_t window);

// Moves `window` to the virtual desktop shown now when the window manager keeps it on another
// (_NET_WM_DESKTOP against the root's _NET_CURRENT_DESKTOP): an application's request to show
// or activate a window leaves it where it is on most window managers. A window on every desktop,
// or a display without virtual desktops, is left alone. Whether it asked for a move.
bool move_to_current_desktop(std::uint32_t window);

// The process of the client holding the X input focus: the focus window's _NET_WM_PID, else that
// of the nearest ancestor that has one. None without a display or a focus.
std::optional<std::int32_t> focused_window_pid();

// Where the X server's input focus rests. Under Wayland, XWayland sees only its own windows: with
// a native Wayland window focused its focus is None (or PointerRoot) and the compositor's window
// manager sets _NET_ACTIVE_WINDOW to None, as sway 1.7 and mutter 43 do.
struct KeyboardFocus {
  bool on_window = false;      // the focus is a window, not None or PointerRoot
  bool active_window = false;  // the root's _NET_ACTIVE_WINDOW names a window
  bool operator==(const KeyboardFocus&) const = default;
};
// None without a display.
std::optional<KeyboardFocus> keyboard_focus();

// The titles of the top-level windows (_NET_CLIENT_LIST) whose _NET_WM_PID is `pid`, in list
// order; empty without a display or a window manager's list.
std::vector<std::string> window_titles_of(std::int32_t pid);

// Where a window of the display shows: its top-left corner on the root and its size, in pixels.
struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// The frame of `window` while it is mapped and viewable; none without a display, for a window
// that is gone, or one that is not shown.
std::optional<WindowFrame> viewable_frame(std::uint32_t window);

}  // namespace platform::x11
