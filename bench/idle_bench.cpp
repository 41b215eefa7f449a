// What the desktop app costs while nobody uses it: `tavrin app --hidden` with its tray installed
// (a private bus with a StatusNotifierWatcher stand-in), a private PulseAudio with a microphone,
// and the pump turning every 250 ms, over a minute, next to an idle xterm on the same X server.
// Counters: each process's CPU time over the minute and its resident memory at the end, the
// app's share of each against xterm's, the app's wake-ups a second (context switches of all its
// threads) and the threads it started during the minute, signed out (the app waits for setup),
// signed in (the listener runs) with a microphone that delivers nothing, signed in with one
// that delivers all the time, kept open between dictations, and signed out with the window shown
// once and hidden again, and signed in with a calendar meeting's reminder shown at rest on the
// meeting capsule. The resident memory of each mapping goes to standard error. Each thread's wake-ups and CPU time
// go to standard error. The bare Kivra loop that the app's CPU is held against is
// kivra_app_bench's idle case.
// Run it from a release build (the bench preset); a sanitizer build's figures say little.
//   idle_bench --benchmark_filter=BM_IdleApp

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app_data.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "support/tray_host.hpp"
#include "support/tree_paths.hpp"
#include "proc_cpu.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;

// The idle period: a minute, or IDLE_BENCH_SECONDS seconds for a quicker look.
std::chrono::seconds idle_period() {
  const char* seconds = std::getenv("IDLE_BENCH_SECONDS");
  return seconds && std::atoi(seconds) > 0 ? std::chrono::seconds(std::atoi(seconds)) : std::chrono::seconds(60);
}

// The process's CPU time (user and system) in milliseconds, from /proc.
std::optional<double> process_cpu_ms(pid_t pid) { return bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat"); }

struct IdleCost {
  double cpu_ms = 0;
  double rss_kb = 0;
  double wakeups = 0;     // context switches of the threads alive at the end, over the minute
  double new_threads = 0;  // threads seen during the minute that were not there at its start
};

struct ThreadSwitches {
  std::string name;
  double count = 0;
  double cpu_ms = 0;
};

// Voluntary and involuntary context switches of each thread, its name and its CPU time, by thread id.
std::map<std::string, ThreadSwitches> switches_of(pid_t pid) {
  std::map<std::string, ThreadSwitches> out;
  for (const auto& id : support::thread_ids(pid)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + id + "/status");
    ThreadSwitches thread;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) thread.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        thread.count += std::stod(line.substr(line.find(':') + 1));
    }
    thread.cpu_ms = bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/task/" + id + "/stat").value_or(0);
    out[id] = thread;
  }
  return out;
}

// The resident kilobytes of each mapped file (anonymous memory and the heap by their own names),
// the largest first, to standard error: where the resident memory at rest lies.
void print_resident_by_mapping(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, std::pair<double, double>> by_name;  // name: (Rss, Anonymous) in kB
  std::string name;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      std::string perms, offset, device, inode;
      fields >> perms >> offset >> device >> inode;
      name.clear();
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anonymous]";
    } else if (first == "Rss:" || first == "Anonymous:") {
      double kb = 0;
      fields >> kb;
      (first == "Rss:" ? by_name[name].first : by_name[name].second) += kb;
    }
  }
  std::multimap<double, std::string, std::greater<>> largest;
  double total = 0;
  for (const auto& [mapping, sizes] : by_name) {
    largest.emplace(sizes.first, mapping);
    total += sizes.first;
  }
  std::fprintf(stderr, "  resident %.1f MiB, by mapping:\n", total / 1024);
  int shown = 0;
  for (const auto& [kb, mapping] : largest) {
    if (++shown > 16) break;
    std::fprintf(stderr, "  %8.2f MiB (anonymous %6.2f)  %s\n", kb / 1024, by_name[mapping].second / 1024, mapping.c_str());
  }
}

// Lets `child` settle, then measures it over the idle minute, looking at its threads every 100 ms.
std::optional<IdleCost> measure(support::Child& child) {
  std::this_thread::sleep_for(kSettle);
  const auto before = process_cpu_ms(child.pid());
  const auto switched_before = switches_of(child.pid());
  const auto first = support::thread_ids(child.pid());
  std::set<std::string> seen = first;
  const auto idle = idle_period();
  for (auto end = std::chrono::steady_clock::now() + idle; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    seen.merge(support::thread_ids(child.pid()));
  }
  const auto after = process_cpu_ms(child.pid());
  const auto rss = bench::resident_kb(child.pid());
  print_resident_by_mapping(child.pid());
  if (!before || !after || !rss) return std::nullopt;
  IdleCost cost{*after - *before, *rss};
  // Each thread's share goes to standard error, so that a wake-up can be traced to its thread.
  const double seconds = std::chrono::duration<double>(idle).count();
  for (const auto& [id, thread] : switches_of(child.pid())) {
    const auto earlier = switched_before.find(id);
    const bool old = earlier != switched_before.end();
    const double woke = thread.count - (old ? earlier->second.count : 0.0);
    const double cpu = thread.cpu_ms - (old ? earlier->second.cpu_ms : 0.0);
    cost.wakeups += woke;
    if (woke > 0 || cpu > 0)
      std::fprintf(stderr, "  %6s %-16s %7.2f wake-ups/s %6.0f ms CPU\n", id.c_str(), thread.name.c_str(), woke / seconds, cpu);
  }
  cost.new_threads = static_cast<double>(seen.size() - first.size());
  return cost;
}

void BM_IdleApp(benchmark::State& state) {
  x11test::Xvfb display;
  if (!display.ok()) return state.SkipWithError(display.why().c_str());
  if (!support::DbusDaemon::available()) return state.SkipWithError("dbus-daemon is not installed");
  if (!support::PulseServer::available()) return state.SkipWithError("pulseaudio is not installed");
  for (auto _ : state) {
    support::PulseServer sound;
    if (state.range(0) == 2) {
      // A microphone that delivers all the time, as a real one does: a null source makes silence
      // on the server's own timer and, like a sound card, hands it over in the pieces asked for.
      (void)sound.pactl({"load-module", "module-null-source", "source_name=desk_mic", "rate=48000"});
    } else {
      (void)sound.add_pipe_source("desk_mic", "Desk microphone");
    }
    sound.set_default_source("desk_mic");
    support::DbusDaemon bus;
    support::FakeStatusWatcher watcher(bus.address());
    support::TempDir data;
    bench::make_run_folder(data.path());
    support::write_file(data / "settings.json",
                        state.range(0) == 2   ? R"({"language_detection": false, "release_microphone_while_idle": false})"
                        : state.range(0) == 4 ? R"({"language_detection": false, "meetings": {"calendar": )"
                                                R"({"connected": true, "remind": true, "lead_minutes": 5}}})"
                                              : R"({"language_detection": false})");
    if (state.range(0) == 4) {
      // A meeting four and a half minutes away: its reminder stays on the capsule, at rest but for
      // the minutes it counts down, for the whole measurement.
      const std::int64_t start = std::time(nullptr) + 270;
      fs::create_directories(data / "calendars");
      support::write_file(data / "calendars" / "work.ics",
                          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:review-1\r\n"
                          "DTSTAMP:" + support::ics_time(start) + "\r\nDTSTART:" + support::ics_time(start) +
                              "\r\nDTEND:" + support::ics_time(start + 1800) +
                              "\r\nSUMMARY:Design review\r\nLOCATION:https://zoom.us/j/123456789\r\nEND:VEVENT\r\n"
                              "END:VCALENDAR\r\n");
    }
    if (state.range(0) >= 1) {
      // Signed in and set up: the listener runs and holds the microphone between dictations.
      support::write_file(data / "onboarding-complete", "");
      bench::write_signed_in_account(data.path());
    }
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = {"app", "--hidden"};
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.path().string();
    launch.env["XDG_RUNTIME_DIR"] = (data / "run").string();
    launch.env["XDG_CONFIG_HOME"] = (data / "config").string();
    launch.env["XDG_CACHE_HOME"] = (data / "cache").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    launch.env["TAVRIN_URL"] = "http://127.0.0.1:9";  // nothing leaves the machine
    launch.timeout = 5min;
    support::Child app(launch);
    if (!support::eventually([&] { return !watcher.registered().empty(); }, 60s)) {
      state.SkipWithError("the app's tray item never registered");
      break;
    }
    if (state.range(0) == 3) {
      // Shown once, then hidden again: what the window leaves behind.
      support::Launch command = launch;
      command.timeout = 60s;
      command.args = {"window", "show"};
      const bool shown = support::run(command).status == 0;
      std::this_thread::sleep_for(5s);
      command.args = {"window", "hide"};
      if (!shown || support::run(command).status != 0) {
        state.SkipWithError("the window could not be shown and hidden");
        break;
      }
    }
    if (state.range(0) == 4 &&
        !support::eventually([] { return !x11test::visible_window("Tavrin meeting").empty(); }, 60s)) {
      state.SkipWithError("the meeting's reminder never showed");
      break;
    }
    const auto tavrin = measure(app);
    app.signal(SIGTERM);
    (void)app.wait(30s);
    if (!tavrin) {
      state.SkipWithError("the app could not be measured");
      break;
    }
    state.counters["tavrin_cpu_ms"] = tavrin->cpu_ms;
    state.counters["tavrin_rss_kb"] = tavrin->rss_kb;
    state.counters["tavrin_wakeups_per_s"] = tavrin->wakeups / std::chrono::duration<double>(idle_period()).count();
    state.counters["tavrin_new_threads"] = tavrin->new_threads;

    if (!fs::exists("/usr/bin/xterm")) continue;  // the baseline needs xterm (scripts/setup installs it)
    support::Launch xterm_launch;
    xterm_launch.program = "/usr/bin/xterm";
    xterm_launch.args = {"-e", "sleep", "600"};
    xterm_launch.timeout = 5min;
    support::Child xterm(xterm_launch);
    const auto baseline = measure(xterm);
    xterm.signal(SIGTERM);
    (void)xterm.wait(30s);
    if (!baseline) continue;
    state.counters["xterm_cpu_ms"] = baseline->cpu_ms;
    state.counters["xterm_rss_kb"] = baseline->rss_kb;
    // A baseline that spent under one clock tick counts as one tick, so the ratio stays finite.
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    state.counters["cpu_ratio"] = tavrin->cpu_ms / std::max(baseline->cpu_ms, tick_ms);
    state.counters["rss_ratio"] = tavrin->rss_kb / baseline->rss_kb;
  }
}
// 0: waiting for setup (signed out); 1: signed in, the listener running, with a microphone that
// delivers nothing; 2: signed in with a microphone that delivers all the time, kept open
// between dictations; 3: signed out, its window shown once and hidden again; 4: signed in, the
// meeting capsule showing a calendar reminder.
BENCHMARK(BM_IdleApp)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
