#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/report.hpp"

namespace tavrin::interrupt {
// Registers the SIGINT handler: the signal wakes the thread "ctrl-c", which sets `stop`, the run
// mode's stop flag (the long-running modes end their loops when they see it; nothing clears it).
// `after_stop`, when given, runs on that thread each time it sets the flag, so that a loop
// which sleeps until something happens (the desktop app's main loop) sees the flag at once.
// Registering twice is an error.
base::Result<void> install_interrupt_handler(std::shared_ptr<std::atomic<bool>> stop,
                                             std::function<void()> after_stop = {});
// Lets SIGTERM and SIGHUP stop the process the same orderly way; the headless service, which
// supervisors stop with them, and the tooling runs of the window, whose files must close whole,
// ask for this. Needs the interrupt handler installed first.
base::Result<void> stop_on_terminate();
}  // namespace tavrin::interrupt
