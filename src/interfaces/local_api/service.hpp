#pragma once
// The headless local API service: the server alone, with no control, developer or dictation
// handler. Plain, it publishes itself through "local-api.json" and its lock; embedded, it prints
// one ready line and lives as long as its host keeps our standard input open.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "base/report.hpp"
#include "local_api/discovery/discovery.hpp"

namespace tavrin::local_api {

base::Result<void> run_service(const std::filesystem::path& data_folder, const std::filesystem::path& event_log,
                               bool embedded, std::shared_ptr<std::atomic<bool>> stop);

// Body of "embedded-host-lease": stdin's end of file sets the stop flag, and ends the process 5 s
// later should the orderly stop take longer.
void watch_host_lease(std::atomic<bool>& stop);

// {"type":"ready","url":…,"token":…,"apiVersion":"2","pid":…} and a line feed.
std::string ready_line(const discovery::DiscoveryDocument& document);

}  // namespace tavrin::local_api
