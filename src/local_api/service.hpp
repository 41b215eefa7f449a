#pragma once

#include <atomic>
#include <filesystem>

#include "base/report.hpp"

namespace tavrin::local_api {
// The headless local API service: serves until `stop` is set or, embedded, until the host
// closes our standard input.
base::Result<void> run_service(const std::filesystem::path& logs, const std::filesystem::path& event_log,
                               bool embedded, std::atomic<bool>& stop);
}  // namespace tavrin::local_api
