#include "keyboard/keyboard.hpp"

namespace tavrin::keyboard {
namespace {

// Linux has no mapping from X11 layouts to macOS virtual key codes yet, so every lookup fails
// and callers take their fixed codes.
class UnavailableLayout final : public Layout {
 public:
  base::Result<KeyForChar> key_for_char(char32_t, bool) const override {
    return std::unexpected(base::Report("no keyboard layout input source is available"));
  }
};

}  // namespace

std::shared_ptr<const Layout> platform_layout() {
  static const auto layout = std::make_shared<const UnavailableLayout>();
  return layout;
}

}  // namespace tavrin::keyboard
