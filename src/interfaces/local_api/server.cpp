#include "local_api/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/loopback.hpp"
#include "base/thread.hpp"
#include "base/wall_clock.hpp"
#include "control/status.hpp"
#include "desktop/onboarding.hpp"
#include "labs/labs.hpp"
#include "local_api/router.hpp"

namespace tavrin::local_api {

namespace {

constexpr const char* SERVER_TARGET = "tavrin::local_api";
constexpr int WORKERS = 4;
constexpr std::size_t QUEUED_CONNECTIONS = 16;

// A connection, closed when it goes.
class Connection {
 public:
  explicit Connection(base::Fd fd) : fd_(std::move(fd)) {}
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (!fd_) return;
    // Closing with unread input makes the kernel reset the connection, which can destroy an
    // answer the client has not read yet (a refusal sent before the body arrived): say we are
    // done writing and discard what is already buffered first.
    ::shutdown(fd_.get(), SHUT_WR);
    char discard[4096];
    for (int i = 0; i < 16 && ::recv(fd_.get(), discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  int fd() const { return fd_.get(); }

 private:
  base::Fd fd_;
};

std::error_code last_error() { return {errno, std::system_category()}; }

bool set_timeout(int fd, int option, std::chrono::milliseconds allowed) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(allowed.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((allowed.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

void serve(Connection connection, Shared& shared) {
  const int fd = connection.fd();
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!set_timeout(fd, SO_RCVTIMEO, std::chrono::milliseconds(500))) {
    BASE_DEBUG(SERVER_TARGET, "could not set local API read timeout", {"error", last_error().message()});
    return;
  }
  if (!set_timeout(fd, SO_SNDTIMEO, std::chrono::milliseconds(500))) {
    BASE_DEBUG(SERVER_TARGET, "could not set local API write timeout", {"error", last_error().message()});
    return;
  }
  auto request = http::read_request(fd, *shared.shutdown);
  if (!request) {
    // A client that had sent nothing when the server stopped is closed without an answer; the
    // worker goes on with the connections still queued and ends once the queue is empty.
    if (request.error().kind == http::ReadError::Kind::ShuttingDown) return;
    if (request.error().kind == http::ReadError::Kind::Io) {
      BASE_DEBUG(SERVER_TARGET, "local API client disconnected while sending a request", {"error", request.error().io.message()});
      return;
    }
    if (auto answer = http::head_error_response(request.error())) (void)http::write_response(fd, std::move(*answer));
    return;
  }
  auto routed = route(*request, shared);
  if (auto* response = std::get_if<http::Response>(&routed)) {
    if (auto written = http::write_response(fd, std::move(*response)); !written)
      BASE_DEBUG(SERVER_TARGET, "local API client disconnected", {"error", written.error().message()});
    return;
  }
  run_action(fd, std::get<Action>(std::move(routed)), shared);
}

void wake_accept_loop(std::uint16_t port) {
  (void)base::loopback::connect(port, base::loopback::Clock::now() + std::chrono::milliseconds(250));
}

// Body of "local-api-http-N": one connection at a time, until the queue is closed and empty.
void http_worker(base::Receiver<Connection>& queue, Shared& shared) {
  while (auto connection = queue.recv()) {
    // A fault while serving one connection must never take the server down with it.
    try {
      serve(std::move(*connection), shared);
    } catch (const std::exception& error) {
      BASE_ERROR(SERVER_TARGET, "local API request failed", {"error", error.what()});
    }
  }
}

// Each worker takes connections from its own clone of `queue`.
std::optional<std::jthread> spawn_http_worker(int number, const base::Receiver<Connection>& queue,
                                              const std::shared_ptr<Shared>& shared) {
  auto worker = base::try_spawn("local-api-http-" + std::to_string(number),
                                [queue = queue.clone(), shared]() mutable { http_worker(queue, *shared); });
  if (!worker) {
    BASE_ERROR(SERVER_TARGET, "could not start local API HTTP worker", {"error", worker.error().alternate()});
    return std::nullopt;
  }
  return std::move(*worker);
}

// The workers that started, in the order of their numbers.
std::vector<std::jthread> spawn_http_workers(const base::Receiver<Connection>& queue,
                                             const std::shared_ptr<Shared>& shared, int first, int last) {
  std::vector<std::jthread> workers;
  for (int number = first; number <= last; ++number) {
    if (auto worker = spawn_http_worker(number, queue, shared)) workers.push_back(std::move(*worker));
  }
  return workers;
}

// Accepts connections and hands them to the workers until the server stops or no worker is
// left; a full queue is answered 503 from here. Closes the listener when it returns.
void serve_connections(base::Fd listener, const std::shared_ptr<Shared>& state, base::Sender<bool> ready) {
  Shared& shared = *state;
  auto [sender, receiver] = base::channel<Connection>(QUEUED_CONNECTIONS);
  std::vector<std::jthread> workers = spawn_http_workers(receiver, state, 0, WORKERS - 1);
  // Only the workers receive: once they are all gone, the queue is closed.
  { auto workers_only = std::move(receiver); }
  if (workers.empty()) {
    (void)ready.try_send(false);
    BASE_ERROR(SERVER_TARGET, "local API has no HTTP workers");
    return;
  }
  if (!ready.try_send(true)) {
    // The start-up gave up waiting: the workers end by themselves once the queue closes.
    for (auto& worker : workers) worker.detach();
    return;
  }
  // No time-out: the stop connects to the listener (`wake_accept_loop`), and every accepted
  // connection is followed by a look at the stop flag, so an idle server never wakes.
  while (!shared.shutdown->load(std::memory_order_acquire)) {
    auto accepted = base::loopback::accept(listener.get(), base::loopback::NEVER);
    if (!accepted) {
      if (accepted.error().kind() == base::loopback::ErrorKind::timed_out) continue;
      BASE_ERROR(SERVER_TARGET, "local API accept failed", {"error", accepted.error().message()});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The accepted socket blocks; the workers rely on its time-outs.
    Connection connection(std::move(*accepted));
    if (shared.shutdown->load(std::memory_order_acquire)) break;
    auto offered = sender.try_send(std::move(connection));
    if (!offered) {
      if (offered.error().is_closed()) break;
      (void)http::write_response(offered.error().value.fd(), http::empty_response(503));
    }
  }
  { auto closing = std::move(sender); }
  for (auto& worker : workers) worker.join();
}

// Body of "local-api": serves, then, when nobody asked it to stop, cleans up after itself.
void server_thread(base::Fd listener, std::shared_ptr<Shared> state, base::Sender<bool> ready) {
  serve_connections(std::move(listener), state, std::move(ready));
  Shared& shared = *state;
  if (!shared.shutdown->load(std::memory_order_acquire)) {
    if (shared.discovery) discovery::remove_discovery_file(shared.discovery->first, shared.discovery->second);
    record_stopped(*shared.stop_recorded, shared.events);
    BASE_ERROR(SERVER_TARGET, "local API stopped unexpectedly");
  }
}

}  // namespace

HealthInfo health() { return HealthInfo{std::string(control::APP_VERSION), std::string(discovery::API_VERSION)}; }

void record_stopped(std::atomic<bool>& stop_recorded, const desktop::events::EventWriter& events) {
  if (stop_recorded.exchange(true)) return;
  // Bounded: a writer stuck on its disk must not hold up the stop, and the quit behind it.
  auto sent = events.offer(desktop::events::event::ApiServerStopped{base::unix_time_ms()});
  if (sent) sent = events.flush(std::chrono::milliseconds(500));
  if (!sent) BASE_ERROR(SERVER_TARGET, "could not record local API shutdown", {"error", sent.error().alternate()});
}

base::Result<LocalApi> start(std::optional<std::filesystem::path> discovery_path, HealthFn health_fn,
                             desktop::events::EventWriter events, Handlers handlers,
                             std::optional<desktop::instance::RuntimeLock> lock) {
  // A failed start releases the lock as `lock` goes out of scope.
  if (discovery_path) BASE_TRY(discovery::ensure_no_other_service(*discovery_path));

  auto listening = base::loopback::listen({.port = 0, .backlog = 128});
  if (!listening) {
    const bool no_port = listening.error().kind() == base::loopback::ErrorKind::no_port;
    return std::unexpected(base::Report(no_port ? "could not read the local API port" : "could not bind the local API")
                               .caused_by(listening.error().message()));
  }
  auto token = discovery::generate_token();
  if (!token) return std::unexpected(std::move(token.error()));
  discovery::DiscoveryDocument document{listening->port, *token, std::string(discovery::API_VERSION),
                                        static_cast<std::uint32_t>(::getpid())};
  if (discovery_path) {
    if (auto written = discovery::write(*discovery_path, document); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }

  LocalApi api(document, events);
  api.discovery_path_ = discovery_path;
  api.shutdown_ = std::make_shared<std::atomic<bool>>(false);
  api.stop_recorded_ = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<Shared>(std::move(handlers), *token, std::move(health_fn), events, api.shutdown_,
                                         api.stop_recorded_);
  shared->meeting_events_gate = [] { return labs::meeting_finished_event_enabled(); };
  if (discovery_path) shared->discovery.emplace(*discovery_path, document);

  auto [ready_sender, ready] = base::channel<bool>(1);
  auto thread = base::try_spawn("local-api", [listener = std::move(listening->socket), shared,
                                              ready_sender = std::move(ready_sender)]() mutable {
    server_thread(std::move(listener), shared, std::move(ready_sender));
  });
  if (!thread) {
    return std::unexpected(std::move(thread.error()).context("could not start the local API thread"));
  }
  auto signal = ready.recv_timeout(std::chrono::seconds(1));
  if (!signal || !*signal) {
    api.shutdown_->store(true);
    wake_accept_loop(document.port);
    thread->join();
    return std::unexpected(base::Report("local API HTTP workers could not start"));
  }
  api.thread_ = std::move(*thread);
  if (lock) api.lock_.emplace(std::move(*lock));
  // Offered, not sent: a log stuck on its disk must not hold up the start (the stop record is
  // offered for the same reason).
  if (auto sent = events.offer(desktop::events::event::ApiServerStarted{base::unix_time_ms(), document.port});
      !sent) {
    BASE_ERROR(SERVER_TARGET, "could not record local API startup", {"error", sent.error().alternate()});
  }
  BASE_INFO(SERVER_TARGET, "local API started", {"port", document.port});
  return api;
}

base::Result<LocalApi> start_desktop(desktop::events::EventWriter events, Handlers handlers) {
  auto lock = BASE_TRY(desktop::instance::open_runtime_lock("local-api"));
  auto folder = BASE_TRY(app_paths::app_data_dir());
  return start(folder / discovery::FILE_NAME, health, std::move(events), std::move(handlers), std::move(lock));
}

void LocalApi::shutdown() {
  if (!thread_) return;
  auto thread = std::move(*thread_);
  thread_.reset();
  if (discovery_path_) discovery::remove_discovery_file(*discovery_path_, document_);
  shutdown_->store(true);
  wake_accept_loop(document_.port);
  thread.join();
  record_stopped(*stop_recorded_, events_);
  BASE_INFO(SERVER_TARGET, "local API stopped");
}

LocalApi::~LocalApi() {
  if (shutdown_) shutdown();
}

}  // namespace tavrin::local_api
