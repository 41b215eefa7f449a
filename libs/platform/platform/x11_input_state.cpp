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

struct PointerReader::State {
  DisplayPtr display;
};

PointerReader::PointerReader() = default;
PointerReader::~PointerReader() = default;

PointerReader::Sample PointerReader::read() {
  if (!state_) {
    auto opened = open_display();
    if (!opened) return {};
    state_ = std::make_unique<State>();
    state_->display = std::move(*opened);
  }
  ::Display* d = state_->display.get();
  Window root, child;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    // The pointer is on another screen of the display.
    return {};
  }
  return {static_cast<double>(root_x), static_cast<double>(root_y), true};
}

}  // namespace platform::x11
