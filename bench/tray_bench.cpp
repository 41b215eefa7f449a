// The tray's cost while the app sits idle: the pump refreshes the status item twice a second, and
// the tray's bus thread should cost nothing between changes.
//  - BM_RefreshUnchanged: a refresh that finds nothing to change (the common case).
//  - BM_RefreshRecording: a refresh whose recording time moved on a second, handed to the tray on
//    a private bus (the main thread's share: the snapshot and the wake-up).
//  - BM_TrayThreadIdle: the CPU time of "tavrin-tray" over two idle seconds, as a counter.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "labs/labs.hpp"
#include "proc_cpu.hpp"
#include "desktop_shell/status_item/status_install.hpp"
#include "support/dbus_daemon.hpp"
#include "support/scoped_env.hpp"
#include "support/tray_host.hpp"

namespace {

namespace status_item = tavrin::desktop_shell::status_item;
namespace phase = tavrin::desktop_shell::meeting_phase;

// A private bus with a tray on it, for the whole program.
struct Tray {
  support::DbusDaemon daemon;
  support::ScopedEnv env{"DBUS_SESSION_BUS_ADDRESS", daemon.address()};
  support::FakeStatusWatcher watcher{daemon.address()};
  std::optional<base::Receiver<status_item::StatusAction>> actions;

  Tray() {
    tavrin::labs::LABS_MASK.store(1);
    status_item::StatusItemSetup setup;
    setup.update_title = status_item::update_row_title({});
    if (auto installed = status_item::install_status_item(std::move(setup))) actions.emplace(std::move(*installed));
  }
};

Tray& tray() {
  static Tray instance;
  return instance;
}

// The CPU time in milliseconds of this process's thread named `name`, from /proc.
std::optional<double> thread_cpu_ms(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return std::nullopt;
  std::optional<double> found;
  while (dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string comm_name;
    std::getline(comm, comm_name);
    if (comm_name != name) continue;
    found = bench::stat_cpu_ms("/proc/self/task/" + tid + "/stat");
  }
  ::closedir(tasks);
  return found;
}

void BM_RefreshUnchanged(benchmark::State& state) {
  if (!tray().actions) return state.SkipWithError("the tray could not be installed");
  const auto start = base::Clock::time_point{} + std::chrono::hours(1);
  const phase::Recording recording{"Weekly planning", {{"Intro", 0}, {"Budget", 60'000}}, start};
  status_item::refresh(recording, true, 0, start + std::chrono::seconds(5));
  for (auto _ : state) status_item::refresh(recording, true, 0, start + std::chrono::seconds(5));
}
BENCHMARK(BM_RefreshUnchanged);

void BM_RefreshRecording(benchmark::State& state) {
  if (!tray().actions) return state.SkipWithError("the tray could not be installed");
  const auto start = base::Clock::time_point{} + std::chrono::hours(1);
  const phase::Recording recording{"Weekly planning", {{"Intro", 0}, {"Budget", 60'000}}, start};
  std::int64_t second = 0;
  for (auto _ : state) status_item::refresh(recording, true, 0, start + std::chrono::seconds(++second));
}
BENCHMARK(BM_RefreshRecording);

void BM_TrayThreadIdle(benchmark::State& state) {
  if (!tray().actions) return state.SkipWithError("the tray could not be installed");
  status_item::refresh(phase::Idle{}, true);
  double spent = 0;
  for (auto _ : state) {
    const auto before = thread_cpu_ms("tavrin-tray");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = thread_cpu_ms("tavrin-tray");
    if (!before || !after) return state.SkipWithError("no tavrin-tray thread");
    spent += *after - *before;
  }
  state.counters["tray_cpu_ms_per_2s"] = benchmark::Counter(spent / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TrayThreadIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
