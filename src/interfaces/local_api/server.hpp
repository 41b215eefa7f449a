#pragma once
// The local API server: a listener on 127.0.0.1 at a port the system picks, the bearer token
// published with it, one accept thread "local-api" and four workers "local-api-http-0" to "-3".

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "control/developer.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "desktop/events/events.hpp"
#include "desktop/instance.hpp"
#include "local_api/dictation.hpp"
#include "local_api/discovery/discovery.hpp"
#include "recognition/requests.hpp"

namespace tavrin::local_api {

// A control request relayed to the app's control loop, with the slot for its one answer.
using ControlMessage = std::pair<control::ControlRequest, base::OneshotSender<control::ControlResponse>>;
using DeveloperMessage = std::pair<control::developer::DeveloperCommand,
                                   base::OneshotSender<control::developer::DeveloperResponse>>;

// What the server's owner lets the API reach; an absent field makes its endpoints answer that
// they are unavailable.
struct Handlers {
  std::optional<base::Sender<DeveloperMessage>> developer;
  std::optional<base::Sender<ControlMessage>> control;
  // Answers a control request on the worker that took it, when the owner can without its control
  // loop (a status read from shared state); none: the request goes on to `control`.
  std::function<std::optional<control::ControlResponse>(const control::ControlRequest&)> answer_here;
  // The dictation controller's request channel; "/dictations" relays programmatic requests on it.
  std::optional<base::Sender<recognition::ListenerRequest>> dictation;
};

struct HealthInfo {
  std::string version;
  std::string api_version;  // "apiVersion"
};
using HealthFn = std::function<HealthInfo()>;

// The application's version and the API version "2".
HealthInfo health();

// State shared by the accept thread and the workers.
struct Shared {
  Handlers handlers;
  std::string token;
  HealthFn health;
  desktop::events::EventWriter events;
  std::shared_ptr<std::atomic<bool>> shutdown;
  std::shared_ptr<std::atomic<bool>> stop_recorded;
  std::mutex auth_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_auth_failure;
  // The clock of the audit records' spacing and of the meeting event stream's waits and
  // keep-alives; tests move it.
  const base::Clock* clock = &base::steady_clock();
  std::function<bool()> meeting_events_gate;
  // Quiet time after which the meeting event stream writes a keep-alive; tests shorten it.
  std::chrono::milliseconds meeting_events_keep_alive{15000};
  dictation::LiveDictations live_dictations;
  dictation::Waits dictation_waits;
  std::optional<std::pair<std::filesystem::path, discovery::DiscoveryDocument>> discovery;

  Shared(Handlers handlers, std::string token, HealthFn health, desktop::events::EventWriter events,
         std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<std::atomic<bool>> stop_recorded)
      : handlers(std::move(handlers)), token(std::move(token)), health(std::move(health)), events(std::move(events)),
        shutdown(std::move(shutdown)), stop_recorded(std::move(stop_recorded)) {}
};

// The running server, owned by whoever started it; dropping it shuts the server down and then
// releases the lock.
class LocalApi {
 public:
  LocalApi(LocalApi&&) noexcept = default;
  LocalApi& operator=(LocalApi&&) = delete;
  ~LocalApi();

  const discovery::DiscoveryDocument& document() const { return document_; }
  // Stops the server: the discovery file goes first, then the threads are joined and the stop is
  // recorded. Safe to call more than once.
  void shutdown();

 private:
  friend base::Result<LocalApi> start(std::optional<std::filesystem::path>, HealthFn, desktop::events::EventWriter,
                                      Handlers, std::optional<desktop::instance::RuntimeLock>);
  LocalApi(discovery::DiscoveryDocument document, desktop::events::EventWriter events)
      : document_(std::move(document)), events_(std::move(events)) {}

  std::optional<std::filesystem::path> discovery_path_;
  discovery::DiscoveryDocument document_;
  std::optional<std::jthread> thread_;
  std::shared_ptr<std::atomic<bool>> shutdown_;
  std::shared_ptr<std::atomic<bool>> stop_recorded_;
  desktop::events::EventWriter events_;
  std::optional<desktop::instance::RuntimeLock> lock_;
};

// Starts the server; with a discovery path it first refuses to run beside a live server and
// then publishes its port and token there.
base::Result<LocalApi> start(std::optional<std::filesystem::path> discovery_path, HealthFn health,
                             desktop::events::EventWriter events, Handlers handlers,
                             std::optional<desktop::instance::RuntimeLock> lock);
// Takes the runtime lock "local-api" and publishes "local-api.json" in the app data folder.
base::Result<LocalApi> start_desktop(desktop::events::EventWriter events, Handlers handlers);

// Writes "api_server_stopped" and flushes the log, once per server.
void record_stopped(std::atomic<bool>& stop_recorded, const desktop::events::EventWriter& events);

}  // namespace tavrin::local_api
