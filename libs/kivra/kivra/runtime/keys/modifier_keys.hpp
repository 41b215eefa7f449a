#pragma once
// The modifier keys held down, one bit per physical modifier key, and the window's last reported
// modifier state. Each physical input becomes one key event per modifier key that went down or
// up with it, so that a state report which drops a flag releases the keys whose own release the
// window never saw.

#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/input/physical_input.hpp"

namespace kivra::runtime::modifier_keys {

struct ModifierKeys {
  std::uint16_t held = 0;  // bit n: modifier key n (edit::keys::Key::Modifier) is down
  bool shift = false;
  bool super = false;
  bool alt = false;
  bool ctrl = false;
  bool primary = false;
  bool enabled = true;

  // The modifier keys that went down or up with the input, in key order; `quiet` (the focused
  // element already took the input) records releases only and reports nothing.
  std::vector<edit::keys::KeyEvent> apply(const input::physical_input::PhysicalInput& input, bool quiet);
  // Whether the input would press or release any tracked key.
  bool pending(const input::physical_input::PhysicalInput& input) const;
};

// The tracker's key for a physical key code: 0 to 8, or none for a key that is no modifier.
std::optional<edit::keys::Key::Modifier> modifier_of(std::uint8_t code);

}  // namespace kivra::runtime::modifier_keys
