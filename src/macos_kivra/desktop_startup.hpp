#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/report.hpp"

namespace tavrin::macos_kivra {
// Starts the desktop app and its event loop on the main thread. It normally ends the process
// through the exit path; it returns only with an error.
base::Result<void> desktop_startup(std::shared_ptr<std::atomic<bool>> stop, const std::filesystem::path& event_log,
                                   std::optional<std::string> device, bool hidden);
}  // namespace tavrin::macos_kivra
