#include "platform/x11_input_state.hpp"

#include "platform/x11_connection.hpp"

namespace platform::x11 {

base::Result<InputState> input_state() {
  auto display = BASE_TRY(open_display());
  ::Display* d = display.get();
  InputState state;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyNames names(d);
  for (int kc = 8; kc < 256; ++kc) {
    if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
    // A key this process holds through XTest is not held by the user. Another client's XTest
    // press cannot be told from a key held by hand.
    if (posted_down(static_cast<std::uint8_t>(kc))) continue;
    if (auto code = names.virtual_key_of(static_cast<std::uint8_t>(kc))) state.keys_down.push_back(*code);
  }
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    for (int b = 0; b < 5; ++b) {
      if (mask & (Button1Mask << b)) state.buttons_down |= 1u << b;
    }
  }
  return state;
}

}  // namespace platform::x11
