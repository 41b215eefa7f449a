#pragma once
// The desktop app's process watch: a snapshot of the process now and then, its warnings on
// standard error and in the log, the latest snapshot kept for diagnostics.

#include <stop_token>

#include "procwatch/procwatch.hpp"

namespace tavrin::desktop_shell::inline workers {

// Body of the process watch thread: one watch step every `interval`, the first after one
// interval, for the life of the process
// (or until `stop` is requested). Every event goes to standard error; all but the status line
// are also logged as warnings.
void process_watch_loop(procwatch::Watcher watcher, procwatch::Duration interval, std::stop_token stop = {});

}  // namespace tavrin::desktop_shell::workers
