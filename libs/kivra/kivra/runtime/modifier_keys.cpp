#include "kivra/runtime/modifier_keys.hpp"

namespace kivra::runtime::modifier_keys {

// Until keyboard input names the physical modifier keys, no word changes the held bits.
bool ModifierKeys::pending(std::uint64_t) const { return false; }

void ModifierKeys::apply(std::uint64_t) {}

}  // namespace kivra::runtime::modifier_keys
