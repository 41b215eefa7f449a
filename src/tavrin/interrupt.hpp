#pragma once

#include "base/report.hpp"

namespace tavrin {
// Registers the SIGINT handler: the signal wakes the thread "ctrl-c", which sets
// `STOP_REQUESTED`. No other signal is handled. Registering twice is an error.
base::Result<void> install_interrupt_handler();
}  // namespace tavrin
