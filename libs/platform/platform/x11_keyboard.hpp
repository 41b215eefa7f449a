#pragma once
// The X server's keyboard for the app's keyboard module: what each key types in the current
// layout group (by macOS virtual key code, the code the settings store), an ASCII-capable
// layout for the letters, and synthetic key presses through XTest.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::x11 {

// What the keys at macOS codes 0 to 127 type: plain, and with Control held (the paste layer).
struct LayoutTable {
  std::string id;  // the layout group's name, "English (US)"
  std::array<std::optional<std::string>, 128> plain;
  std::array<std::optional<std::string>, 128> control;
};

// The current group of the server's keymap. Fails with "no keyboard layout input source is
// available" when there is no display.
base::Result<LayoutTable> current_layout();
// The current group's layout as the server's keyboard rules name it ("us", "de"), the name
// `setxkbmap` takes; none without a display or when the server does not say.
std::optional<std::string> current_layout_name();
// Every group's layout as the rules name it, in group order; empty without a display.
std::vector<std::string> layout_names();
// The first group of the keymap that types every letter a to z, else the US layout of the
// system's keyboard data; none when neither can be had.
std::optional<LayoutTable> ascii_capable_layout();

struct SyntheticKey {
  std::uint16_t virtual_key = 0;  // ignored when `text` is set
  bool down = true;
  std::u32string text;  // characters typed one after the other (on the press; the release is none)
};

// Posts the presses in order, `pause` apart. Every key is resolved first: a code the keymap
// cannot reach fails with "could not create keyboard event" and nothing is posted. Every press
// is noted as synthetic for the event tap.
base::Result<void> post_keys(std::span<const SyntheticKey> keys, std::chrono::milliseconds pause);

}  // namespace platform::x11
