#pragma once
// Keys into the focused Wayland window through the virtual-keyboard protocol
// (`zwp_virtual_keyboard_v1`, which sway offers): the paste chord on a US keymap of its own, and
// text typed through temporary keymaps that hold the text's characters. The foreign-toplevel
// protocol (`zwlr_foreign_toplevel_manager_v1`, the process's list in wayland_toplevels), where
// offered, names the focused application, whose kind decides the chord.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace platform::wayland_virtual_keyboard {

enum class Chord { paste, terminal_paste };  // Ctrl+V; Ctrl+Shift+V, with which terminals paste

class Keyboard {
 public:
  // Connects to the session's compositor and puts a keyboard of this process's own on its first
  // seat. Fails with "could not make a Wayland keyboard" and why.
  static base::Result<std::shared_ptr<Keyboard>> open();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Presses and releases the chord; returns once the compositor has taken it.
  base::Result<void> press(Chord chord);
  // Types `text` key by key, its characters mapped in chunks through keymaps made for them, and
  // then gives the seat the chord's keymap back. A line break is Return.
  base::Result<void> type_text(std::string_view text);
  // The app id of the focused window (activated, in the foreign-toplevel list); none where the
  // compositor does not offer the list or no window is active.
  std::optional<std::string> focused_app_id();

  // The keymap text that types `chars` (one key each, from the first key code up), for tests.
  static std::string keymap_for(std::u32string_view chars);

  struct Connection;

 private:
  explicit Keyboard(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::wayland_virtual_keyboard
