#pragma once
// Recording a shortcut from real presses: while the settings record one, the app's event filter
// hands the main window's keys and buttons to this monitor before the window sees them, and the
// monitor names what was pressed as the stored chords name it (macOS key codes, the modifier
// sides from which keys are down) and queues what the recorder view takes.

#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "kivra_ui/host/link.hpp"

namespace tavrin::desktop_shell::inline window {

// One press or release as the monitor sees it.
struct MonitorInput {
  enum class Kind : std::uint8_t { key, button };
  Kind kind = Kind::key;
  std::uint16_t usage = 0;  // keys: the USB HID usage of the key's position
  bool pressed = true;
  bool repeat = false;
  std::string text;         // keys: what the key types without modifiers
  std::uint8_t button = 0;  // buttons: 0 left, 1 right, 2 middle, 3 and 4 the side buttons
};

class ShortcutMonitor {
 public:
  ShortcutMonitor(bool sided_chords, bool mouse_shortcuts) : sided_(sided_chords), mouse_(mouse_shortcuts) {}
  // Whether the event is swallowed; what it names goes on the queue.
  bool take(const MonitorInput& input);
  kivra_ui::host::CaptureEvent next();
  bool finished() const { return finished_; }

 private:
  app_settings::hotkeys::HotkeyModifiers held() const;
  void flags_changed();
  void key_down(const MonitorInput& input);
  void send(kivra_ui::host::CaptureEvent event);

  bool sided_;
  bool mouse_;
  std::set<std::uint16_t> modifiers_down_;
  app_settings::hotkeys::HotkeyModifiers kept_;
  bool key_pressed_ = false;
  bool finished_ = false;
  std::deque<kivra_ui::host::CaptureEvent> events_;
};

// The macOS key code at a USB HID usage's position; none for a key without one.
std::optional<std::uint16_t> key_code_of_usage(std::uint16_t usage);
// The label of a key code from the fixed table ("F5", "Page Up"); none for other keys.
std::optional<std::string> key_label(std::uint16_t code);

}  // namespace tavrin::desktop_shell::window
