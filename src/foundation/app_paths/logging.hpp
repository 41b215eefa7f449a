#pragma once

#include <filesystem>

#include "base/report.hpp"

namespace tavrin::app_paths {

// Sets up what the long-running modes share: "process.log" in the "logs" folder (folder 0700,
// file 0600, appended), the filter (SPDLOG_LEVEL, else "tavrin=info"), the panic hook that logs
// a panic before printing it. Returns the "logs" folder. The process entry installs the interrupt
// handler right after, with the stop flag it hands to the run mode.
base::Result<std::filesystem::path> init_logging();

// Puts a hook in front of the current panic hook that logs the panic (target
// "tavrin::app_paths", message "panic: …", fields `thread` and `backtrace`) and then calls it.
void install_panic_hook();

}  // namespace tavrin::app_paths
