#include <algorithm>

#include "audio/instant.hpp"
#include "labs/labs.hpp"
#include "platform/x11_input_state.hpp"
#include "suppression/hotkey.hpp"
#include "suppression/modifier_keys.hpp"

namespace tavrin::suppression::hotkey {
namespace {

// X11 has one input level: the session's state and the hardware's are the same here.
class X11Keys final : public PhysicalKeys {
 public:
  std::uint64_t flags_now() override {
    auto state = platform::x11::input_state();
    return state ? flags_of_keys(state->keys_down) : 0;
  }
  std::uint64_t hid_flags() override { return flags_now(); }
  bool is_physically_down(std::uint16_t code) override {
    auto state = platform::x11::input_state();
    if (!state) return false;
    if (code & MOUSE_CODE) {
      // 0x8000 | n is button n + 1 on X11; a larger number is no button and no key.
      const unsigned button = code & 0x7FFF;
      return button < 32 && (state->buttons_down & (1u << button));
    }
    return std::find(state->keys_down.begin(), state->keys_down.end(), code) != state->keys_down.end();
  }
  base::Result<void> post(std::span<const keyboard::KeyEvent> events) override {
    return keyboard::platform_keyboard()->post(events, std::chrono::milliseconds(0));
  }
  bool tap_or_hold() override { return labs::tap_or_hold_enabled(); }
  std::uint64_t now() override { return audio::instant::host_now_ns(); }
  ShortcutSnapshot snapshot() override { return current_shortcuts(); }
};

}  // namespace

std::shared_ptr<PhysicalKeys> platform_keys() {
  static const auto keys = std::make_shared<X11Keys>();
  return keys;
}

}  // namespace tavrin::suppression::hotkey
