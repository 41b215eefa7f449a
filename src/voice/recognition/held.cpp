#include "recognition/held.hpp"

#include "suppression/hotkey.hpp"

namespace tavrin::recognition {

bool key_is_held(std::uint16_t code) { return suppression::hotkey::platform_keys()->is_physically_down(code); }

}  // namespace tavrin::recognition
