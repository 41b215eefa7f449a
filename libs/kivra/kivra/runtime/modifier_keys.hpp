#pragma once
// The modifier keys held down, as key events report them: one bit per physical modifier key.
// This least form tracks presses and releases of the nine keys; the reports of modifier state
// that clear keys whose release went missing come with the rest of keyboard input.

#include <cstdint>

namespace kivra::runtime::modifier_keys {

struct ModifierKeys {
  std::uint16_t held = 0;  // bits 0..8: Shift L/R, Control L/R, Alt L/R, Super L/R, Fn
  bool enabled = true;
  // Whether the word would change the held bits.
  bool pending(std::uint64_t word) const;
  void apply(std::uint64_t word);
};

}  // namespace kivra::runtime::modifier_keys
