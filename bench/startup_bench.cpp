// Whole-process start-up to exit of a control subcommand, next to the cheapest process there is:
// `tavrin --version` beside `git --version`; `tavrin status` with nothing running; `tavrin
// meetings list` and `tavrin labs` (which loads the run modes' module) on an empty data folder;
// `tavrin status --json` against a running app beside `curl` of its "/health" with its token;
// and the long-running modes' start-up: from the start of `tavrin app --hidden` (under an X
// server of its own) or `tavrin service` to its discovery file and a first answered `tavrin
// status`. The counter "shared_objects" is the number of shared objects the path maps: what the
// loader lists for the executable, and for the running app those in its memory map.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "run_blocking.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

void time_runs(benchmark::State& state, const std::vector<std::string>& argv) {
  int status = 0;
  for (auto _ : state) status = bench::run_blocking(argv);
  if (!WIFEXITED(status)) {
    state.SkipWithError("the process was killed by a signal");
    return;
  }
  state.counters["exit_status"] = WEXITSTATUS(status);
}

// The shared objects the loader maps for `program` before its main runs (none it opens later).
double shared_objects_at_start(const fs::path& program) {
  support::Launch launch;
  launch.program = program;
  launch.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  const auto listed = support::run(launch);
  std::istringstream lines(listed.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".so") != std::string::npos) ++count;
  }
  return count;
}

// The shared objects in a running process's memory map.
double shared_objects_of(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(maps, line);) {
    const auto path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = line.substr(path);
    if (file.find(".so") != std::string::npos) objects.insert(file);
  }
  return static_cast<double>(objects.size());
}

void BM_TavrinVersion(benchmark::State& state) {
  time_runs(state, {support::built(TAVRIN_EXE).string(), "--version"});
  state.counters["shared_objects"] = shared_objects_at_start(support::built(TAVRIN_EXE));
}
BENCHMARK(BM_TavrinVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor of the one above: a small program's version, as git prints it.
void BM_GitVersion(benchmark::State& state) {
  const auto git = support::find_program("git");
  if (!git) {
    state.SkipWithError("git is not installed");
    return;
  }
  time_runs(state, {git->string(), "--version"});
  state.counters["shared_objects"] = shared_objects_at_start(*git);
}
BENCHMARK(BM_GitVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TavrinStatus(benchmark::State& state) {
  support::TempDir data;  // empty: nothing is running and nothing is stored
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().c_str(), 1);
  time_runs(state, {support::built(TAVRIN_EXE).string(), "status"});
  ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
}
BENCHMARK(BM_TavrinStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// A subcommand the executable runs itself beside one it leaves to the run modes' module, both on
// an empty data folder: the module's cost is loading its libraries.
void time_offline(benchmark::State& state, const std::vector<std::string>& args) {
  support::TempDir data;
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().c_str(), 1);
  std::vector<std::string> argv{support::built(TAVRIN_EXE).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  time_runs(state, argv);
  ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
}
void BM_TavrinMeetingsList(benchmark::State& state) { time_offline(state, {"meetings", "list"}); }
BENCHMARK(BM_TavrinMeetingsList)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_TavrinLabsInTheModule(benchmark::State& state) { time_offline(state, {"labs"}); }
BENCHMARK(BM_TavrinLabsInTheModule)->Unit(benchmark::kMillisecond)->UseRealTime();

// One start per iteration, timed to the first answered status; the quit is not counted.
void time_to_first_status(benchmark::State& state, const std::vector<std::string>& mode) {
  x11test::Xvfb display;
  if (!display.ok()) {
    state.SkipWithError(display.why().c_str());
    return;
  }
  for (auto _ : state) {
    support::TempDir data;
    fs::create_directories(data / "run");
    fs::permissions(data / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = mode;
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.path().string();
    launch.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    support::Launch status = launch;
    status.args = {"status"};
    const auto start = std::chrono::steady_clock::now();
    support::Child app(launch);
    // An answer is whatever the running mode says: the service refuses control commands (status
    // 1), which is its answer; 3 is "not running".
    std::optional<std::chrono::steady_clock::duration> published;
    const bool answered = support::eventually([&] {
      if (!fs::exists(data / "local-api.json")) return false;
      if (!published) published = std::chrono::steady_clock::now() - start;
      const int code = support::run(status).status;
      return code == 0 || code == 1;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    app.signal(SIGTERM);
    app.wait();
    if (!answered) {
      state.SkipWithError("no answered status");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    // The discovery file alone, beside the first answer that the iteration's time is.
    state.counters["discovery_ms"] = std::chrono::duration<double, std::milli>(*published).count();
  }
}

void BM_AppToFirstStatus(benchmark::State& state) { time_to_first_status(state, {"app", "--hidden"}); }
BENCHMARK(BM_AppToFirstStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_ServiceToFirstStatus(benchmark::State& state) { time_to_first_status(state, {"service"}); }
BENCHMARK(BM_ServiceToFirstStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// `tavrin app --hidden` under an X server of its own, started once for the benchmarks that ask it
// and ended when they are done; the control subcommands of this process find it through the
// environment.
class RunningApp {
 public:
  RunningApp() {
    if (!display_.ok()) {
      why_ = display_.why();
      return;
    }
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (data_ / "run").c_str(), 1);
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = {"app", "--hidden"};
    app_ = std::make_unique<support::Child>(launch);
    support::Launch status = launch;
    status.args = {"status"};
    if (!support::eventually([&] { return support::run(status).status == 0; })) {
      why_ = "the app did not answer `tavrin status`";
      return;
    }
    const auto discovery = nlohmann::json::parse(std::ifstream(data_ / "local-api.json"));
    port_ = discovery["port"].get<int>();
    token_ = discovery["token"].get<std::string>();
  }
  ~RunningApp() {
    if (app_) {
      app_->signal(SIGTERM);
      app_->wait();
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Why it is not running, empty when it is.
  const std::string& why() const { return why_; }
  pid_t pid() const { return app_->pid(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  x11test::Xvfb display_;
  support::TempDir data_;
  std::unique_ptr<support::Child> app_;
  std::string why_;
  int port_ = 0;
  std::string token_;
};

RunningApp& running_app() {
  static RunningApp app;
  return app;
}

void BM_TavrinStatusJsonOfRunningApp(benchmark::State& state) {
  const auto& app = running_app();
  if (!app.why().empty()) {
    state.SkipWithError(app.why().c_str());
    return;
  }
  time_runs(state, {support::built(TAVRIN_EXE).string(), "status", "--json"});
  state.counters["shared_objects"] = shared_objects_at_start(support::built(TAVRIN_EXE));
  state.counters["app_shared_objects"] = shared_objects_of(app.pid());
}
BENCHMARK(BM_TavrinStatusJsonOfRunningApp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor of the one above: the cheapest authorised request of the same app from a program
// made for HTTP.
void BM_CurlHealthOfRunningApp(benchmark::State& state) {
  const auto& app = running_app();
  if (!app.why().empty()) {
    state.SkipWithError(app.why().c_str());
    return;
  }
  const auto curl = support::find_program("curl");
  if (!curl) {
    state.SkipWithError("curl is not installed");
    return;
  }
  time_runs(state, {curl->string(), "-sf", "-H", "Authorization: Bearer " + app.token(),
                    "http://127.0.0.1:" + std::to_string(app.port()) + "/health"});
  state.counters["shared_objects"] = shared_objects_at_start(*curl);
}
BENCHMARK(BM_CurlHealthOfRunningApp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinTrue(benchmark::State& state) { time_runs(state, {"/bin/true"}); }
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
