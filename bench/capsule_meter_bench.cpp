// The capture capsule's meter thread against a thread that only sleeps 8 ms in a loop, both as
// the kernel counts them, and the meter parked.
//  - BM_MeterThreadRunning: CPU time per second of the meter thread while it animates the
//    recording dot (its values subscribed by a shown window's wake), beside the sleeper's.
//  - BM_MeterThreadParked: the meter thread's CPU time over 10 s parked.
// Each thread's time is read from "/proc/self/task/<tid>/stat" (clock ticks) and, to the
// nanosecond, from the same task's "schedstat": a sleeper's few microseconds per wake are below
// one tick over seconds. Both also report the whole process's time on a CPU per second (every
// task's "schedstat" summed), so the meter's share can be read against the process running and
// parked.

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "kivra/live/source.hpp"
#include "kivra_ui/capture_capsule/meter.hpp"
#include "proc_cpu.hpp"

namespace {

namespace capsule = tavrin::kivra_ui::capture_capsule;

struct TaskTime {
  double stat_ms = 0;      // user and system time, in whole clock ticks
  double precise_ms = 0;   // time on a CPU, to the nanosecond
};

std::optional<TaskTime> task_time(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto stat = bench::stat_cpu_ms(task + "/stat");
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long on_cpu_ns = 0;
  if (!stat || !(schedstat >> on_cpu_ns)) return std::nullopt;
  return TaskTime{*stat, static_cast<double>(on_cpu_ns) / 1e6};
}

// The whole process's time on a CPU so far, summed over its tasks, in milliseconds.
double process_ms() {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) total += static_cast<double>(on_cpu_ns) / 1e6;
  }
  return total;
}

pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A meter of its own, its values subscribed by a shown window's wake as the capsule's are.
struct MeterRig {
  std::shared_ptr<capsule::MeterCells> cells = std::make_shared<capsule::MeterCells>();
  capsule::CapsuleLive live;
  std::unique_ptr<capsule::Meter> meter;
  std::shared_ptr<kivra::live::Wake> wake = kivra::live::Wake::new_([] {});
  std::vector<std::shared_ptr<kivra::live::Subscription>> subscriptions;
  std::atomic<pid_t> tid{0};
  std::jthread thread;

  MeterRig() {
    std::array<float, 24> centres{};
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = (static_cast<float>(i) + 0.5F) / 24.0F;
    meter = std::make_unique<capsule::Meter>(live, cells, centres);
    wake->visible(true);
    const auto bind = [this](const capsule::CapsuleLive::Value& value) { subscriptions.push_back(value.source()->subscribe(wake)); };
    for (const auto& value : live.dot) bind(value);
    for (const auto& value : live.spinner) bind(value);
    for (const auto& value : live.glyphs) bind(value);
    bind(live.pulse);
  }

  bool start() {
    auto spawned = base::try_spawn("tavrin-capsule-meter", [this](std::stop_token stop) {
      tid.store(own_tid());
      capsule::run_meter(*meter, stop);
    });
    if (!spawned) return false;
    thread = std::move(*spawned);
    while (tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  ~MeterRig() {
    if (thread.joinable()) {
      thread.request_stop();
      cells->unpark_always();
    }
  }
};

// The yardstick: a thread that sleeps 8 ms in a loop and does nothing else.
struct Sleeper {
  std::atomic<pid_t> tid{0};
  std::jthread thread{[this](std::stop_token stop) {
    tid.store(own_tid());
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }};
  Sleeper() {
    while (tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

constexpr auto kRunning = std::chrono::seconds(10);

void BM_MeterThreadRunning(benchmark::State& state) {
  MeterRig rig;
  rig.cells->mode.store(1);  // recording: the dot breathes and its ring ripples
  if (!rig.start()) return state.SkipWithError("the meter thread could not be started");
  Sleeper sleeper;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both in their loops
  double meter_stat = 0;
  double meter_precise = 0;
  double sleeper_stat = 0;
  double sleeper_precise = 0;
  double seconds = 0;
  double process = 0;
  for (auto _ : state) {
    const double process_before = process_ms();
    const auto meter_before = task_time(rig.tid.load());
    const auto sleeper_before = task_time(sleeper.tid.load());
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRunning);
    const auto meter_after = task_time(rig.tid.load());
    const auto sleeper_after = task_time(sleeper.tid.load());
    process += process_ms() - process_before;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    if (!meter_before || !meter_after || !sleeper_before || !sleeper_after) return state.SkipWithError("no task times");
    meter_stat += meter_after->stat_ms - meter_before->stat_ms;
    meter_precise += meter_after->precise_ms - meter_before->precise_ms;
    sleeper_stat += sleeper_after->stat_ms - sleeper_before->stat_ms;
    sleeper_precise += sleeper_after->precise_ms - sleeper_before->precise_ms;
  }
  state.counters["meter_ms_per_s"] = meter_precise / seconds;
  state.counters["sleeper_ms_per_s"] = sleeper_precise / seconds;
  state.counters["ratio"] = sleeper_precise > 0 ? meter_precise / sleeper_precise : 0.0;
  state.counters["meter_stat_ms_per_s"] = meter_stat / seconds;
  state.counters["sleeper_stat_ms_per_s"] = sleeper_stat / seconds;
  state.counters["process_ms_per_s"] = process / seconds;
}
BENCHMARK(BM_MeterThreadRunning)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeterThreadParked(benchmark::State& state) {
  MeterRig rig;
  if (!rig.start()) return state.SkipWithError("the meter thread could not be started");
  // Not running: the first look finds nothing to do and parks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double stat = 0;
  double precise = 0;
  double process = 0;
  for (auto _ : state) {
    const double process_before = process_ms();
    const auto before = task_time(rig.tid.load());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto after = task_time(rig.tid.load());
    process += process_ms() - process_before;
    if (!before || !after) return state.SkipWithError("no task times");
    stat += after->stat_ms - before->stat_ms;
    precise += after->precise_ms - before->precise_ms;
  }
  state.counters["parked_stat_ms_per_10s"] = stat;
  state.counters["parked_ms_per_10s"] = precise;
  state.counters["process_ms_per_s"] = process / 10.0;
  state.counters["wakes"] = static_cast<double>(rig.cells->wakes.load());
}
BENCHMARK(BM_MeterThreadParked)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
