#pragma once
// The keyboard layout as the settings ask it: which key types a character. Shortcuts are stored
// with macOS virtual key codes on every platform, so the answer is such a code.

#include <cstdint>
#include <memory>

#include "base/report.hpp"

namespace tavrin::keyboard {

struct KeyForChar {
  std::uint16_t code = 0;  // macOS virtual key code
  bool shift = false;      // whether Shift is needed to type the character
};

// Where the answers come from: the platform's current layout, or a fake in tests.
class Layout {
 public:
  virtual ~Layout() = default;
  virtual base::Result<KeyForChar> key_for_char(char32_t c, bool with_command) const = 0;
};

// The key that types `c` on the current keyboard layout. `with_command` asks for the key that
// types it while Command is held. Fails when no layout is available, when the layout has no
// Unicode key data, or with "current keyboard layout has no key for {}".
base::Result<KeyForChar> key_code_for_char(char32_t c, bool with_command);

// Answers key_code_for_char from `layout` from now on; null goes back to the platform's layout.
void install_layout(std::shared_ptr<const Layout> layout);

// The platform's layout (keyboard_linux.cpp).
std::shared_ptr<const Layout> platform_layout();

}  // namespace tavrin::keyboard
