#pragma once
// A native window of the window library (SDL over X11, or over Wayland where no X display is
// named), made from a window's attributes. Main thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/module_error.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/input/drop_pointer.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra/window/options.hpp"

namespace kivra::window {

enum class WindowErrorKind : std::uint8_t { create_failed };
using WindowError = base::ModuleError<WindowErrorKind>;

// Whether the window library's window `id` is shown now; false for an id it does not know.
bool window_shown(WindowId id);

class SystemWindow {
 public:
  // `scale` turns the attributes' points into pixels. In accessory mode the window has no
  // taskbar entry.
  static std::expected<SystemWindow, WindowError> create(const windows::WindowAttributes& attributes, double scale);

  SystemWindow(SystemWindow&&) noexcept;
  SystemWindow& operator=(SystemWindow&&) noexcept;
  ~SystemWindow();

  window::WindowId id() const;
  // The top-left corner of the content area on the screen, in pixels.
  std::pair<std::int32_t, std::int32_t> position() const;
  std::pair<std::int32_t, std::int32_t> inner_size() const;
  std::pair<std::int32_t, std::int32_t> minimum_size() const;
  // The content area's top-left corner in points (pixels over `scale`).
  std::optional<std::pair<float, float>> screen_origin(double scale) const;
  // The backing scale: the display scale of the screen the window overlaps most until shown.
  float backing_scale() const;
  bool shown() const;
  bool minimized() const;
  void show();
  void hide();
  void set_title(const std::string& title);
  void minimize();
  bool maximized() const;
  void maximize();
  void restore();
  bool fullscreen() const;
  bool borderless() const;
  // Presses inside the regions `draggable` answers true for (window coordinates in pixels) move
  // the window: the window manager is asked to (_NET_WM_MOVERESIZE). A second call replaces the
  // test; whether one was installed before.
  bool set_drag_test(std::function<bool(int x, int y)> draggable);
  // Raises the window and gives it the focus.
  void raise();
  // Shown, but iconified by the window manager (minimised: its window unmapped).
  bool iconic() const;
  // Brings an iconic window back, raised and focused: the window manager is asked as a taskbar
  // asks it (_NET_ACTIVE_WINDOW).
  void deiconify();
  // Shows a standard pointer cursor over the window; an image cursor shows the arrow.
  void set_cursor(cursor::CursorKind kind);
  // Tells the input method where the focused field's caret is (points at `scale`), so that
  // IBus and Fcitx place their candidate window beside it; an unchanged rectangle is not sent.
  void set_text_input_rect(float x, float y, float width, float height, double scale);
  // Whether the window takes input-method entry (IBus or Fcitx, and with them the text a key
  // types): SDL's text input runs exactly while the window has the keyboard focus and wants it.
  // Focus changes apply it inside SDL's event pump, before the keys that follow them are read,
  // and a primary press, Tab or a shortcut turns it on until the window says again, since they
  // may focus a field that the keys after them type into. A window that never calls this leaves
  // SDL's own.
  void set_text_input(bool wanted);
  // Whether SDL's text input runs now (it is the process's, not one window's).
  static bool text_input_active();
  // The X window id and the Xlib display it lives on, which the GPU surface is made from; 0 and
  // null when the window library does not say.
  std::uint64_t native_window_number() const;
  void* native_display() const;
  // The window's wl_display* and wl_surface* on the window library's Wayland backend; none on X11.
  struct WaylandSurface {
    void* display = nullptr;
    void* surface = nullptr;
  };
  std::optional<WaylandSurface> wayland_surface() const;
  // The colour depth of the window's visual (32 for a window with alpha).
  int visual_depth() const;
  // Whether the window has a taskbar entry (_NET_WM_STATE_SKIP_TASKBAR absent).
  void set_taskbar_entry(bool shown);
  // The refresh period of the output showing the window; none when the server names no rate.
  std::optional<std::chrono::nanoseconds> refresh_period() const;
  // The display the window is on, for its display link: SDL's display index, the refresh period
  // (RandR's mode timing, else SDL's rate; none when neither has one) and whether it is the
  // built-in display.
  struct OnDisplay {
    std::uint32_t index = 0;
    std::optional<std::chrono::nanoseconds> period;
    bool builtin = false;
  };
  std::optional<OnDisplay> on_display() const;
  // Pointer events pass through the window from now on; the error text when that is refused.
  std::optional<std::string> set_click_through();
  // From now on `covered` hears whether other windows cover all of the window (true) or some of
  // it shows again (false), during the loop's event reading. A second call replaces it.
  void watch_visibility(std::function<void(bool)> covered);
  // Moves the window's outer frame (with the window manager's decorations) so that its top-left
  // corner is at (x, y) pixels.
  void move_outer(std::int32_t x, std::int32_t y);
  // Puts the content area's top-left corner at (x, y) points from the top-left of a display (none:
  // the display the window is on); a display that does not exist counts as the first.
  void place_on(std::optional<std::uint32_t> display, float x, float y, double scale);
  // Moves and sizes the window: the content area's top-left corner and its size, in pixels.
  void set_frame(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  // Keeps the keyboard to this window (SDL's keyboard grab) or lets it go; answers whether the
  // window holds the keyboard now, so a grab another client holds reads back as refused.
  bool set_keyboard_grab(bool grabbed);
  // What the drop pointer reads: the global pointer and the content area's corner in pixels,
  // and the window's scale.
  input::drop_pointer::Probe drop_probe(float scale) const;
  // The usable area of the screen the window is on, in pixels (x, y, width, height).
  std::optional<std::array<std::int32_t, 4>> screen_frame() const;

 private:
  struct Native;
  explicit SystemWindow(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace kivra::window
