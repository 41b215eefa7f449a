#pragma once

#include <atomic>

namespace tavrin {
// Set by the interrupt handler; the long-running modes end their loops when they see it.
// Nothing clears it.
inline std::atomic<bool> STOP_REQUESTED{false};
}  // namespace tavrin
