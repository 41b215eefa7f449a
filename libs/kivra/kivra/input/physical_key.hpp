#pragma once
// Physical key codes as the window layer packs them into key words: the USB HID usage of the
// key, a numbering that is the same on every platform.

#include <cstdint>

namespace kivra::input::physical_key {

inline constexpr std::uint8_t escape = 0x29;

}  // namespace kivra::input::physical_key
