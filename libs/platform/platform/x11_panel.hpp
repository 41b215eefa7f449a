#pragma once
// What an overlay panel needs of X11 beyond its window library: its opacity, its place in the
// stacking order, the input focus, the visibility and focus events SDL does not translate, and
// the compositing manager starting or stopping.
// The display is the window's own Xlib connection.

#include <optional>
#include <vector>

namespace platform::x11 {

// _NET_WM_WINDOW_OPACITY, from 0 (clear) to 1 (opaque); a compositing manager applies it.
void set_window_opacity(void* display, unsigned long window, double opacity);
// The window's opacity as the property holds it; 1 without the property.
double window_opacity(void* display, unsigned long window);

// Raises the windows in turn, so that they end above every other window, bottom to top.
void raise_in_order(void* display, const std::vector<unsigned long>& windows);

// Adds visibility changes to the events this connection hears from the window (SDL asks for
// focus changes already).
void watch_visibility(void* display, unsigned long window);

// Gives the window the keyboard focus.
void take_input_focus(void* display, unsigned long window);

// Sets _NET_WM_WINDOW_TYPE to the one type named ("_NET_WM_WINDOW_TYPE_UTILITY").
void set_window_type(void* display, unsigned long window, const char* type);

// Maps the window raised, or unmaps it, without waiting for the server. The window library's own
// show gives a window the focus when no window manager runs, which a panel must not take.
void map_window(void* display, unsigned long window, bool mapped);
// Whether the window is mapped (viewable or not, since a parent may be unmapped).
bool window_mapped(void* display, unsigned long window);

// What a raw X event (an XEvent's bytes) says about the window: its visibility, its focus, the
// left button, or the pointer moving while the left button is down (which the server sends to the
// pressed window wherever the pointer goes).
struct WindowEvent {
  enum class Kind { other, visibility, focus_in, focus_out, press, release, drag_motion };
  Kind kind = Kind::other;
  bool fully_obscured = false;  // for visibility
  int x = 0;                    // for the left button and the motion, in the window
  int y = 0;
  int root_x = 0;  // the same on the screen
  int root_y = 0;
};
WindowEvent read_window_event(const void* xevent, unsigned long window);
// The left button's release, or the pointer moving with it down, reported to any window (another
// client's grab, or the window library's own capture of the pointer for its focused window, takes
// the events of a press away from the pressed window); `x` and `y` stay 0, the screen position holds.
WindowEvent read_pointer_anywhere(const void* xevent);

// Asks the connection to hear the compositing manager come and go: owner changes of the default
// screen's _NET_WM_CM_S<screen> selection (XFixes), reported on the root window. False without
// the extension.
bool watch_compositor(void* display);
// Whether a compositing manager runs now, when the raw X event is such an owner change of that
// selection; none for every other event.
std::optional<bool> read_compositor_event(void* display, const void* xevent);

// The pointer's raw motion and buttons anywhere on the desktop (XInput2 on the root), on a
// connection of its own so that other applications' events reach us without the window library.
class RawPointerMonitor {
 public:
  // None without a display or XInput 2.
  static std::optional<RawPointerMonitor> open();
  RawPointerMonitor(RawPointerMonitor&& other) noexcept;
  RawPointerMonitor& operator=(RawPointerMonitor&&) = delete;
  ~RawPointerMonitor();
  // Reads what arrived without waiting: whether the pointer moved or a button changed.
  bool drain();
  // The pointer on the desktop and whether the left button is down.
  struct Pointer {
    int x = 0;
    int y = 0;
    bool left_down = false;
  };
  std::optional<Pointer> query() const;
  // The same over another connection (the window library's).
  static std::optional<Pointer> query(void* display);

 private:
  explicit RawPointerMonitor(void* display) : display_(display) {}
  void* display_ = nullptr;
};

}  // namespace platform::x11
