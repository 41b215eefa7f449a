#pragma once

#include "base/report.hpp"

namespace tavrin {
// Registers the SIGINT handler: the signal wakes the thread "ctrl-c", which sets
// `STOP_REQUESTED`. Registering twice is an error.
base::Result<void> install_interrupt_handler();
// Lets SIGTERM stop the process the same orderly way; the headless service, which supervisors
// stop with it, asks for this. Needs the interrupt handler installed first.
base::Result<void> stop_on_terminate();
}  // namespace tavrin
