#pragma once
// The interface between the event loop and every window or overlay host, and what the loop
// hands its hosts: the running loop, the start cause of a turn, window events, display records.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/window/keys.hpp"
#include "kivra/window/wake.hpp"

namespace kivra::window {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using WindowId = std::uint32_t;

// Why a loop iteration started.
struct StartCause {
  enum class Kind : std::uint8_t { init, poll, wait_cancelled, resume_time_reached };
  Kind kind = Kind::init;
  Instant requested{};  // resume_time_reached: the instant asked for
  Instant start{};      // when the iteration began
  // resume_time_reached: the loop slept until that instant (its wait began before it).
  bool slept = false;
};

// What the loop does when every callback of a turn has run.
struct ControlFlow {
  enum class Kind : std::uint8_t { poll, wait, wait_until };
  Kind kind = Kind::wait;
  Instant until{};
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

// A monitor as the window library reports it, in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// A monitor as the app's build step sees it.
struct DisplayRecord {
  std::optional<std::string> name;
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool primary = false;
};

// The running event loop as callbacks reach it.
class ActiveLoop {
 public:
  virtual ~ActiveLoop() = default;
  // Ends the loop after this turn; `why` is what the loop's end reports (`last_exit_reason`).
  virtual void exit(std::string_view why) = 0;
  virtual bool exiting() const = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // The index of the primary monitor in `monitors()`.
  virtual std::optional<std::size_t> primary_monitor() = 0;
};

struct WindowEvent {
  enum class Kind : std::uint8_t {
    keyboard_input,
    modifiers_changed,
    input_method,
    cursor_moved,
    cursor_left,
    cursor_entered,
    mouse_button,
    mouse_wheel,
    pinch_gesture,
    double_tap_gesture,
    rotation_gesture,
    focused,
    unfocused,
    resized,
    moved,
    scale_changed,
    shown,
    hidden,
    minimized,
    restored,
    close_requested,
    redraw_requested,
    file_hovered,
    file_dropped,
    file_hover_cancelled,
    occluded,
    touch,
    other,
  };
  WindowEvent() = default;
  WindowEvent(Kind k, std::int32_t at_x, std::int32_t at_y) : kind(k), x(at_x), y(at_y) {}
  Kind kind = Kind::other;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // keyboard_input: the logical key, the key without modifiers, the physical key (its USB HID
  // usage), whether it is a press and an auto-repeat. Keys and buttons carry the modifiers held.
  keys::LogicalKey key;
  keys::LogicalKey base;
  std::uint16_t physical = 0;
  bool pressed = false;
  bool repeat = false;
  keys::Modifiers modifiers;
  // input_method: the pre-edit text with its cursor, or (`committed`) the committed text. The
  // file events: the path. occluded: whether the window is covered (`pressed`).
  std::string text;
  std::int32_t cursor = 0;
  bool committed = false;
  // mouse_button: 1 primary, 2 middle, 3 secondary, more for further buttons.
  std::uint8_t button = 0;
  // mouse_wheel: the deltas in points (pixel deltas) or in lines (`lines`), positive upward and
  // to the right as the window library reports them. scale_changed: the new scale.
  float dx = 0;
  float dy = 0;
  bool lines = false;
  // touch: the finger and its phase (0 down, 1 moved, 2 lifted), at (x, y) in pixels.
  std::uint64_t finger = 0;
  std::uint8_t phase = 0;
  double scale = 1.0;
  // Whether the event is user input, whose time the loop installs around its dispatch.
  bool is_input() const;
};

struct ReopenState {
  std::optional<std::uint64_t> focus_stamp;  // larger: focused more recently
  bool open = false;       // not closed and a window of its own
  bool on_screen = false;  // shown and not minimised
  bool minimized = false;  // shown but minimised
  bool keeps_app_alive = false;
};

// The content of the cell every host receives: the hosts' own business.
struct HostsCell {
  std::shared_ptr<void> content;
};
using SharedCell = std::shared_ptr<HostsCell>;

using WakeCallback = std::function<void()>;

class AnyHost {
 public:
  virtual ~AnyHost() = default;
  virtual void begin_iteration(StartCause cause) = 0;
  virtual std::optional<Instant> wake_deadline() = 0;
  virtual void open(ActiveLoop& loop) = 0;
  virtual void deliver(const WakeEvent& event) = 0;
  virtual bool owns_window(WindowId id) = 0;
  virtual void window_event(ActiveLoop& loop, WindowId id, const WindowEvent& event) = 0;
  // Per-turn work without a frame; true keeps the loop polling.
  virtual bool step(ActiveLoop& loop) = 0;
  virtual bool is_closed() = 0;
  virtual void close() = 0;
  virtual void release() = 0;
  virtual bool keeps_app_alive() = 0;
  virtual ReopenState reopen_state() = 0;
  virtual bool offer_reopen(ActiveLoop& loop, bool some_window_shown) = 0;
  virtual void restore(ActiveLoop& loop) = 0;
  virtual void bring_to_front() = 0;
  // Secondary hosts only: their wake callbacks, bound to their slot once it is known.
  virtual void bind_wake(WakeCallback wake, WakeCallback redraw, SharedCell cell) {
    (void)wake;
    (void)redraw;
    (void)cell;
  }
};

}  // namespace kivra::window
