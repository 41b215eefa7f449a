#pragma once
// Whether a shortcut's key or mouse button is held down right now, asked of the X server without
// waiting for events.

#include <cstdint>

namespace tavrin::recognition {

// `code` is a virtual key code, or with bit 15 set mouse button 0 to 31 (0x8000 the primary
// one). On X11 a key another client posted through XTest reads as held; only the keys this
// process posted do not.
bool key_is_held(std::uint16_t code);

}  // namespace tavrin::recognition
