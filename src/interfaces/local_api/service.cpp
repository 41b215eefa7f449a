#include "local_api/service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/events/events.hpp"
#include "local_api/server.hpp"

namespace tavrin::local_api {

namespace {
constexpr const char* SERVICE_TARGET = "tavrin::local_api";
}

std::string ready_line(const discovery::DiscoveryDocument& document) {
  base::json::Value line = base::json::Value::object();
  line["type"] = "ready";
  line["url"] = "http://127.0.0.1:" + std::to_string(document.port);
  line["token"] = document.token;
  line["apiVersion"] = document.api_version;
  line["pid"] = document.pid;
  return base::json::to_text(line, base::json::Style::compact) + "\n";
}

void watch_host_lease(std::atomic<bool>& stop) {
  while (true) {
    char byte;
    const auto got = base::file::read_some(STDIN_FILENO, std::span(&byte, 1));
    if (got && *got > 0) continue;
    if (got) {
      stop.store(true);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      BASE_WARN(SERVICE_TARGET, "forcing embedded service shutdown after host lease closed");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    BASE_WARN(SERVICE_TARGET, "embedded host lease failed", {"error", got.error().code().message()});
    stop.store(true);
    return;
  }
}

base::Result<void> run_service(const std::filesystem::path& data_folder, const std::filesystem::path& event_log,
                               bool embedded, std::shared_ptr<std::atomic<bool>> stop) {
  const auto log_path =
      embedded ? data_folder / ("embedded-" + std::to_string(::getpid()) + ".ndjson") : event_log;
  auto events = BASE_TRY(desktop::events::EventWriter::spawn(log_path));
  std::optional<LocalApi> api;
  if (embedded) {
    api.emplace(BASE_TRY(start(std::nullopt, health, events, Handlers{}, std::nullopt)));
    auto lease = base::try_spawn("embedded-host-lease", [stop] { watch_host_lease(*stop); });
    if (!lease) return std::unexpected(std::move(lease.error()).context("could not start the embedded host lease"));
    // The watcher blocks on standard input for the process's life; it is never joined.
    lease->detach();
    const std::string line = ready_line(api->document());
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
      return std::unexpected(base::errno_report("could not write the ready line"));
  } else {
    api.emplace(BASE_TRY(start_desktop(events, Handlers{})));
  }
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  api.reset();
  if (embedded) {
    std::error_code error;
    if (!std::filesystem::remove(log_path, error) && error)
      BASE_WARN(SERVICE_TARGET, "could not remove embedded service event log", {"error", error.message()});
  }
  return {};
}

}  // namespace tavrin::local_api
