#pragma once
// The X server's input for the global event tap: raw key and button events of every device
// (XInput2, delivered whatever window has the focus), passive grabs that hold a shortcut's press
// until the tap decides whether it is swallowed or replayed to the focused window, and a run loop
// over the connection with a timer and a stop event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::x11 {

struct InputEvent {
  enum class Kind : std::uint8_t { key, button, grabbed_key, grabbed_button, mapping_changed, motion };
  Kind kind = Kind::key;
  bool down = false;
  bool repeat = false;
  bool synthetic = false;         // posted by this process through XTest
  std::uint16_t virtual_key = 0;  // keys: macOS virtual key code, 0xFFFF for a key without one
  std::uint32_t button = 0;       // buttons: X button number (1 left, 2 middle, 3 right, ...)
  // With `set_pointer_events(true)`: the pointer on the root when the event was read.
  bool placed = false;
  double x = 0, y = 0;
  // Raw events: the keyboard's modifiers (flags as `PointerPoint` gives them) as the server's
  // keyboard state had them when the event came; a modifier key's own press or release shows
  // only from the event after it.
  std::uint32_t modifier_flags = 0;
};

// A press to hold for a decision: a key (by macOS code) or a pointer button, with the core
// modifiers that must be down: the macOS side-less flags shift, control, option, command.
struct GrabRequest {
  bool button = false;
  std::uint16_t virtual_key = 0;
  std::uint32_t x_button = 0;
  std::uint64_t modifiers = 0;
  friend bool operator==(const GrabRequest&, const GrabRequest&) = default;
};

class InputTap {
 public:
  // Fails with the step that failed: no display, or no XInput2.
  static base::Result<std::unique_ptr<InputTap>> open();
  ~InputTap();
  InputTap(const InputTap&) = delete;
  InputTap& operator=(const InputTap&) = delete;

  // Runs on the calling thread until `stop`. `on_event` answers grabbed presses: true swallows
  // the press (and, while it is held, the keys that follow until its release), false replays it
  // to the focused window. `on_timer` runs every `interval`.
  void run(const std::function<bool(const InputEvent&)>& on_event,
           const std::function<void()>& on_timer, std::chrono::milliseconds interval);
  // From any thread.
  void stop();
  // From any thread: `on_timer` runs at once on the loop's thread (what it looks at changed), and
  // then every `interval` from there.
  void nudge();

  // Replaces the grabs (on the run loop's thread); returns the requests another client holds.
  std::vector<GrabRequest> set_grabs(const std::vector<GrabRequest>& grabs);
  // On the run loop's thread: with `on`, pointer moves come too (a move only when the pointer's
  // place changed) and every event carries the pointer's place and modifiers.
  void set_pointer_events(bool on);

  struct State;

 private:
  explicit InputTap(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Mouse buttons of every device, listened to without grabbing anything, over a connection of the
// listener's own: for a thread that watches clicks while a recording runs.
struct RawButton {
  // Motion and keys come only to a listener opened with them.
  enum class Kind : std::uint8_t { button, motion, key };
  Kind kind = Kind::button;
  std::uint32_t button = 0;  // X button number: 1 left, 2 middle, 3 right, 4 to 7 the wheel, ...
  std::uint16_t virtual_key = 0xFFFF;  // keys: the macOS virtual key code, 0xFFFF for none
  bool down = false;
  double x = 0;  // the pointer on the root when the event was read
  double y = 0;
  std::uint32_t modifier_flags = 0;  // as `PointerPoint` gives them
};

class ButtonListener {
 public:
  // Fails with the step that failed: no display, or no XInput2. With `motion_and_keys` the
  // pointer's moves and the keys come too (a move only when the pointer's place changed).
  static base::Result<std::unique_ptr<ButtonListener>> open(bool motion_and_keys = false);
  ~ButtonListener();
  ButtonListener(const ButtonListener&) = delete;
  ButtonListener& operator=(const ButtonListener&) = delete;

  // Waits at most `timeout` for button events and hands over each that came; false when the
  // connection to the server is gone.
  bool poll(std::chrono::milliseconds timeout, const std::function<void(const RawButton&)>& on_button);

 private:
  struct Connection;
  explicit ButtonListener(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::x11
