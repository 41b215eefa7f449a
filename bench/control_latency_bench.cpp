// Control commands of a running `tavrin app` while its window animates: the window, shown under
// an X server of its own and drawing on lavapipe, is sent from one page to the next every 150 ms
// (each switch animates for most of a second, so its main thread is always inside a frame), and
// 100 commands in a row are timed through the local API, one connection each, as the command
// line sends them. The same runs with the window shown and still, and animating on a loaded
// machine (twice the cores in busy loops of the benchmark's own); "/health" of the same app is
// the anchor of each (the local API's own round trip, no command). Reported per case: the
// median, the 99th percentile and the worst latency in milliseconds, the median's ratio to the
// anchor's of the same window state, and the cores the app kept busy meanwhile (its CPU time over
// the case's time: how much the frames drew). The requests are 20 ms apart, so that they come at
// every point of a frame.
//
// settings-get and window-show are answered on the control relay; meeting-stop is one of the
// commands that still run on the main thread (meeting record and stop), taken at the front of its
// next turn or, while a frame's present on the CPU device waits for its drawing, during that wait:
// its figure while animating is what a busy frame costs a main-thread command.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/request.hpp"
#include "loopback_exchange.hpp"
#include "proc_cpu.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace ctl = tavrin::control;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 100;

// One request on a fresh connection, read until the server closes; the answer, or none.
std::optional<std::string> round_trip(std::uint16_t port, const std::string& request) {
  std::string answer;
  if (!bench::loopback_exchange(port, request, [&](const char* bytes, std::size_t n) { answer.append(bytes, n); }))
    return std::nullopt;
  return answer;
}

// `tavrin app` with its window shown, under an X server of its own, until the benchmark ends.
struct RunningApp {
  support::TempDir data;
  std::optional<x11test::Xvfb> display;
  std::optional<support::Child> app;
  std::uint16_t port = 0;
  std::string token;
  std::string error;

  RunningApp() {
    display.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
    if (!display->ok()) {
      error = display->why();
      return;
    }
    fs::create_directories(data / "run");
    fs::permissions(data / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data / "onboarding-complete", "");
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = {"app"};
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.path().string();
    launch.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    launch.env["XDG_CONFIG_HOME"] = (data / "config").string();
    launch.env["XDG_CACHE_HOME"] = (data / "cache").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    launch.timeout = std::chrono::hours(1);
    app.emplace(launch);
    const bool running = support::eventually(
        [&] {
          std::error_code missing;
          if (!fs::exists(data / "local-api.json", missing) || !fs::exists(data / "logs" / "process.log", missing))
            return false;
          return support::read_file(data / "logs" / "process.log").find("desktop event loop running") !=
                 std::string::npos;
        },
        120s);
    if (!running) {
      error = "the app did not start: " + app->err_so_far();
      return;
    }
    const auto document = nlohmann::json::parse(support::read_file(data / "local-api.json"));
    port = document["port"].get<std::uint16_t>();
    token = document["token"].get<std::string>();
    // The window's first frames and its overlays' warm-up are not what is measured.
    std::this_thread::sleep_for(3s);
  }
  ~RunningApp() {
    if (!app) return;
    app->signal(SIGTERM);
    (void)app->wait(60s);
  }

  std::string control(const ctl::ControlCommand& command) const {
    const std::string body = ctl::to_json(ctl::ControlRequest{ctl::CONTROL_VERSION, command});
    return "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string health() const {
    return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  }
};

RunningApp& running_app() {
  static RunningApp app;
  return app;
}

// Page switches every 150 ms for as long as it lives: the window never settles.
class Animator {
 public:
  explicit Animator(const RunningApp& app) {
    thread_ = std::jthread([&app](std::stop_token stop) {
      const ctl::WindowPane panes[] = {ctl::WindowPane::meetings, ctl::WindowPane::history, ctl::WindowPane::dictation,
                                       ctl::WindowPane::settings};
      for (std::size_t i = 0; !stop.stop_requested(); ++i) {
        (void)round_trip(app.port, app.control(ctl::command::WindowShow{panes[i % 4]}));
        std::this_thread::sleep_for(150ms);
      }
    });
  }

 private:
  std::jthread thread_;
};

// Busy loops in child processes, twice the cores this process may run on, while it lives.
class Load {
 public:
  Load() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < 2 * cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// The medians of the anchor, by window state, once measured.
std::map<int, double>& anchor_medians() {
  static std::map<int, double> medians;
  return medians;
}

// kRequests of `request` in a row in the window state `mode` (0 still, 1 animating, 2 animating
// with twice the cores in busy loops beside it); the latencies in milliseconds, and how much of
// the time the app's main thread was busy.
void measure(benchmark::State& state, const std::string& request, int mode, bool anchor) {
  auto& app = running_app();
  if (!app.error.empty()) {
    state.SkipWithError(app.error.c_str());
    return;
  }
  std::optional<Load> load;
  if (mode == 2) load.emplace();
  std::optional<Animator> animator;
  if (mode >= 1) {
    animator.emplace(app);
    std::this_thread::sleep_for(1s);
  }
  const std::string process = "/proc/" + std::to_string(app.app->pid()) + "/stat";
  const auto cpu_before = bench::stat_cpu_ms(process);
  const auto wall_before = Clock::now();
  std::vector<double> latencies;
  long failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const auto started = Clock::now();
      const auto answer = round_trip(app.port, request);
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (!answer || answer->find(" 200 ") == std::string::npos) ++failures;
      // The next one comes at another point of a frame, as a person's or a script's would.
      std::this_thread::sleep_for(20ms);
    }
  }
  const auto cpu_after = bench::stat_cpu_ms(process);
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - wall_before).count();
  if (cpu_before && cpu_after && wall_ms > 0) state.counters["app_cores"] = (*cpu_after - *cpu_before) / wall_ms;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.back();
  state.counters["failures"] = static_cast<double>(failures);
  if (anchor) {
    anchor_medians()[mode] = at(0.5);
  } else if (const auto found = anchor_medians().find(mode); found != anchor_medians().end() && found->second > 0) {
    state.counters["x_health"] = at(0.5) / found->second;
  }
}

void BM_Health(benchmark::State& state) {
  measure(state, running_app().health(), static_cast<int>(state.range(0)), true);
}
void BM_SettingsGet(benchmark::State& state) {
  measure(state, running_app().control(ctl::command::SettingsGet{"sound_effects"}), static_cast<int>(state.range(0)), false);
}
void BM_WindowShow(benchmark::State& state) {
  measure(state, running_app().control(ctl::command::WindowShow{std::nullopt}), static_cast<int>(state.range(0)), false);
}
void BM_MeetingStop(benchmark::State& state) {
  measure(state, running_app().control(ctl::command::MeetingStop{}), static_cast<int>(state.range(0)), false);
}

// Argument: 0 with the window still, 1 while it animates, 2 while it animates on a loaded machine.
BENCHMARK(BM_Health)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SettingsGet)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowShow)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeetingStop)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
