#pragma once
// Global hot keys on the X server: passive key grabs on the root window, by key position, with a
// listener loop that reports each grabbed press. Another client's grab of the same chord refuses
// ours, so a chord belongs to one application at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/report.hpp"

namespace platform::x11 {

// The core modifier masks a chord is grabbed with (the X protocol's values).
namespace hot_mask {
inline constexpr unsigned shift = 1U << 0;
inline constexpr unsigned control = 1U << 2;
inline constexpr unsigned mod1 = 1U << 3;  // Alt
inline constexpr unsigned mod4 = 1U << 6;  // Super
}  // namespace hot_mask

// The macOS virtual key code of the key at a USB HID usage's position, for the keys a shortcut
// may name; none for others (the modifiers among them).
std::optional<std::uint16_t> virtual_key_of_usage(std::uint8_t usage);

class HotKeys {
 public:
  enum class Grab : std::uint8_t { made, refused, no_key };

  // Its own connection; fails without a display.
  static base::Result<std::unique_ptr<HotKeys>> open();
  // Ungrabs everything and closes the connection; `stop` and join the loop's thread first.
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  // From any thread. `usage` is the key's USB HID usage (its position); `id` is what a press of
  // the chord reports. Refused when another client holds the chord; no_key when the keymap has no
  // key at that position.
  Grab grab(std::uint8_t usage, unsigned modifiers, std::uint32_t id);
  void ungrab(std::uint32_t id);
  // Runs on the calling thread until `stop`, calling `on_press` with the id of each grabbed press
  // (an auto-repeat is no new press).
  void run(const std::function<void(std::uint32_t)>& on_press);
  // From any thread; the loop returns promptly.
  void stop();

  struct State;

 private:
  explicit HotKeys(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
