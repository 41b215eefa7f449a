#pragma once
// The answer to the last paste permission request, kept until the main window takes it. One
// byte under a lock, process-wide because the answer arrives on whichever thread asked.

#include <cstdint>

namespace tavrin::desktop::paste_permission {

inline constexpr std::uint8_t EMPTY = 2;

// Keeps the answer: 1 granted, 0 not granted.
void answer(bool granted);
// The answer, leaving the slot empty; `EMPTY` when there is none.
std::uint8_t take();

}  // namespace tavrin::desktop::paste_permission
