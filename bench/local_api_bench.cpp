// Round trips on loopback: "/health" and a "status" control command through the local API (one
// request per connection, as every client of it makes them), next to nginx serving a static file
// of the same size. Each case sends 10,000 requests, from one connection at a time or from 8 at
// once, and reports the median and the 99th percentile of the request latency. The status case
// answered where the request arrives (as the app does) runs beside the same case relayed through
// the control loop.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/events/events.hpp"
#include "local_api/server.hpp"
#include "loopback_exchange.hpp"
#include "desktop_shell/control/command_context.hpp"
#include "desktop_shell/control/control.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int REQUESTS = 10000;

// One request on a fresh connection, read until the server closes; the bytes read, or -1.
long exchange(std::uint16_t port, const std::string& request) {
  long total = 0;
  if (!bench::loopback_exchange(port, request, [&](const char*, std::size_t n) { total += static_cast<long>(n); }))
    return -1;
  return total;
}

// Sends REQUESTS requests from `connections` clients at once and reports the latencies.
void measure(benchmark::State& state, std::uint16_t port, const std::string& request) {
  const int connections = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  long failures = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> per_client(static_cast<std::size_t>(connections));
    std::vector<long> failed(static_cast<std::size_t>(connections), 0);
    {
      std::vector<std::jthread> clients;
      for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
          for (int i = c; i < REQUESTS; i += connections) {
            const auto started = Clock::now();
            const long got = exchange(port, request);
            const auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
            if (got <= 0) ++failed[static_cast<std::size_t>(c)];
            per_client[static_cast<std::size_t>(c)].push_back(took);
          }
        });
      }
    }
    for (std::size_t c = 0; c < per_client.size(); ++c) {
      latencies.insert(latencies.end(), per_client[c].begin(), per_client[c].end());
      failures += failed[c];
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["requests"] = static_cast<double>(latencies.size());
}

// The local API with the app's control loop over a listener that answers at once. With
// `answer_here` status is answered on the local API's worker, as the app does; without it status
// too goes through the control loop, for comparison.
struct App {
  support::TempDir folder;
  std::optional<tavrin::desktop::events::EventWriter> events;
  std::optional<tavrin::local_api::LocalApi> api;
  std::jthread listener;
  std::jthread loop;

  explicit App(bool answer_here) {
    using namespace tavrin;
    events = *desktop::events::EventWriter::spawn(folder / "live.ndjson");
    auto [listener_sender, listener_receiver] = base::channel<recognition::ListenerRequest>(8);
    listener = std::jthread([receiver = std::move(listener_receiver)]() mutable {
      while (auto request = receiver.recv()) {
        if (auto* query = std::get_if<recognition::request::Status>(&*request))
          (void)std::move(query->reply).send(recognition::ListenerStatus{});
      }
    });
    auto status = std::make_shared<desktop_shell::RuntimeStatus>();
    status->publish(desktop_shell::RuntimeSnapshot{.state = "Enabled", .enabled = true});
    desktop_shell::ShellHandle shell{.status = status,
                                   .listener = std::move(listener_sender),
                                   };
    // As the app does: status answered on the local API's worker, the rest by the control loop.
    auto board = std::make_shared<desktop_shell::MeetingPhaseBoard>();
    auto [control_sender, control_receiver] = base::channel<local_api::ControlMessage>(8);
    local_api::Handlers handlers;
    handlers.control = std::move(control_sender);
    if (answer_here) handlers.answer_here = desktop_shell::control::status_here(shell, board);
    api.emplace(std::move(*local_api::start(std::nullopt, local_api::health, *events, std::move(handlers), std::nullopt)));
    loop = std::jthread([receiver = std::move(control_receiver), shell = std::move(shell), board]() mutable {
      desktop_shell::CommandContext context{.shell = std::move(shell)};
      context.meeting_board = board;
      desktop_shell::control::execute(receiver, context, nullptr);
    });
  }
  ~App() {
    api->shutdown();
    loop.join();  // the loop's copy of the listener sender goes with it
  }
  std::uint16_t port() const { return api->document().port; }
  const std::string& token() const { return api->document().token; }
};

App& app(bool answer_here = true) {
  static App here(true);
  static App relayed(false);
  return answer_here ? here : relayed;
}

void BM_LocalApiHealth(benchmark::State& state) {
  measure(state, app().port(),
          "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + app().token() + "\r\n\r\n");
}
BENCHMARK(BM_LocalApiHealth)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A status control request to `target`.
std::string status_request(const App& target) {
  const std::string body = R"({"version":5,"command":"status"})";
  return "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + target.token() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_LocalApiStatusControl(benchmark::State& state) { measure(state, app().port(), status_request(app())); }
BENCHMARK(BM_LocalApiStatusControl)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalApiStatusRelayed(benchmark::State& state) { measure(state, app(false).port(), status_request(app(false))); }
BENCHMARK(BM_LocalApiStatusRelayed)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// nginx from Debian on a free loopback port, serving the health body as a static file.
struct Nginx {
  support::TempDir folder;
  pid_t pid = -1;
  std::uint16_t port = 0;

  explicit Nginx(const std::filesystem::path& program) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(probe);
    const auto root = folder / "www";
    std::filesystem::create_directories(root);
    std::ofstream(root / "health") << R"({"version":"1.0.4","apiVersion":"2"})";
    const auto dir = folder.path().string();
    std::ofstream(folder / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
        << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  client_body_temp_path " << dir
        << "/body;\n  keepalive_timeout 0;\n  default_type application/json;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string() << ";\n  }\n}\n";
    const std::string conf = (folder / "nginx.conf").string();
    pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), program.c_str(), "-p", dir.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    support::eventually([&] { return exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n") > 0; },
                        std::chrono::seconds(5));
  }
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGQUIT);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void BM_NginxStaticFile(benchmark::State& state) {
  auto program = support::find_program("nginx");
  if (!program && std::filesystem::exists("/usr/sbin/nginx")) program = "/usr/sbin/nginx";
  if (!program) {
    state.SkipWithError("nginx is not installed (apt-get install nginx-light)");
    return;
  }
  Nginx nginx(*program);
  measure(state, nginx.port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}
BENCHMARK(BM_NginxStaticFile)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
