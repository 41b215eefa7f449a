// The desktop app's window as a user sees it, each under an X server of its own, drawing on
// lavapipe, next to xterm on the same kind of display:
// - a cold `tavrin app` (onboarding not complete, so the window opens at once) until its first
//   frame is on screen, with the driver's shader cache empty (a first launch on the machine) and
//   kept from the launch before (every later one);
// - `tavrin window show` to a running app that sits hidden in its tray (its window shown once
//   before), until the first frame, with the app's own account of where each show went (its
//   "window opened" line: the GPU's opening, the renderer's pipelines, the first frame's drawing);
// - xterm's start until its window shows its first picture, and a GTK3 window's (Python's
//   bindings, when scripts/setup installed them) until its first frame;
// - `tavrin mcp` from its start until the first byte of its answer, with the shared objects it
//   has mapped then;
// - the resident memory of the app hidden in its tray after 60 s, never shown and shown once.
// A window's first frame is on screen when the window is mapped and its part of the screen shows
// at least 16 colours: the root is black, an undrawn window one flat colour, a drawn one has
// antialiased text (xterm's bitmap font draws in two, which is its mark). Each case also counts
// when the window was first seen mapped and how long it then showed no frame (asking the
// window's place and reading the screen once more put that figure's floor at about 11 ms, which
// xterm shows). The pointer waits in a corner, outside every window. Before each show the
// screen where the window was is flat again, so a picture left there is not taken for the next
// frame. The screen is read from the server's frame buffer file, mapped; a show's reads start at
// the window's last place, the window's mapping asked beside them. BENCH_OBSERVER_CPU=N runs the
// reads and asks (xdotool's runs) on core N, apart from the cores the app and the server run on.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_buffer.hpp"
#include "proc_cpu.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The mapped window named exactly `name`, if any; xdotool's --sync would wait without a bound.
std::optional<std::string> mapped(const std::string& name) {
  std::string out;
  if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out) != 0) return std::nullopt;
  if (out.empty() || out.front() == '\n') return std::nullopt;
  return out.substr(0, out.find('\n'));
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's place on the screen, as xdotool reports it ("Position: x,y" and "Geometry: wxh").
std::optional<Rect> placed(const std::string& window) {
  std::string out;
  if (x11test::run({"xdotool", "getwindowgeometry", window}, &out) != 0) return std::nullopt;
  Rect r;
  const auto at = out.find("Position: ");
  const auto size = out.find("Geometry: ");
  if (at == std::string::npos || size == std::string::npos) return std::nullopt;
  if (std::sscanf(out.c_str() + at, "Position: %d,%d", &r.x, &r.y) != 2) return std::nullopt;
  if (std::sscanf(out.c_str() + size, "Geometry: %dx%d", &r.width, &r.height) != 2) return std::nullopt;
  return r;
}

// The X server of a case, with its screen in a frame buffer file (an XWD image the server draws
// into), and the tools every case needs; an error to skip with when something is missing.
struct Screen {
  support::TempDir folder;
  std::optional<x11test::Xvfb> server;
  std::optional<bench::FrameBufferFile> file;
  std::string error;

  Screen() {
    // A screen the app's 980 x 760 window fits in whole.
    server.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24", "-br", "-fbdir", folder.path().string()});
    if (!server->ok()) {
      error = server->why();
    } else if (!x11test::have("xdotool")) {
      error = "xdotool is not installed";
    } else {
      // The server draws its pointer into the frame buffer, at the screen's centre where the
      // window sits: in a corner, it leaves the window's place one flat colour once it hides.
      (void)x11test::run({"xdotool", "mousemove", "0", "0"});
      if (!file.emplace(folder.path()).ok()) error = "no frame buffer file";
    }
  }

  // Whether the screen inside `area` shows at least `least` colours (32-bit pixels, every 4th
  // one): a drawn window's text brings dozens, an undrawn one shows one flat colour.
  bool varied(const Rect& area, std::size_t least = kDrawnColours) const {
    if (!file || !file->ok()) return false;
    std::size_t row = 0;
    const auto pixels = file->read({area.x, area.y, area.width, area.height}, &row);
    std::set<std::uint32_t> seen;
    for (std::size_t y = 0; row > 0 && y * row < pixels.size(); y += 4) {
      for (std::size_t x = 0; x < row; x += 4) {
        seen.insert(pixels[y * row + x]);
        if (seen.size() >= least) return true;
      }
    }
    return false;
  }
  static constexpr std::size_t kDrawnColours = 16;

  // Waits until the screen where a window was shows one flat colour again, so that what a show
  // brings next is not taken for its frame.
  bool cleared(const Rect& area) const {
    return x11test::eventually([&] { return !varied(area, 2); }, 30s);
  }

  // Waits until the window named `name` shows its first frame; whether it did within a minute.
  // `mapped_at`, when given, hears when the window was first seen mapped.
  // `expected`, when given, is where the window showed before (a show after a hide, a start like
  // the last): that part of the screen is read from the start, and the window's mapping is asked
  // for beside it, so that neither the asks' pace nor their cost delays the frame's time.
  bool first_frame(const std::string& name, std::optional<Clock::time_point>* mapped_at = nullptr,
                   std::size_t least = kDrawnColours, std::optional<Rect> expected = std::nullopt) const {
    // The asks and reads run on the observer's core when one is named (xdotool's runs with them).
    const bench::ObserverCore observer;
    const auto until = Clock::now() + 60s;
    // Without a place known before, the window's is asked once it is seen mapped.
    if (!expected && !x11test::eventually(
                         [&] {
                           const auto window = mapped(name);
                           if (!window) return false;
                           if (mapped_at != nullptr && !*mapped_at) *mapped_at = Clock::now();
                           expected = placed(*window);
                           return expected.has_value();
                         },
                         60s)) {
      return false;
    }
    // Then only the screen is read, every half millisecond, so that the figure is late by no more
    // than a read; the mapping, when not seen yet, is asked beside it every 10 ms.
    auto next_ask = Clock::now();
    while (Clock::now() < until) {
      if (varied(*expected, least)) {
        // A picture at the window's place before its mapping was seen: mapped by then.
        if (mapped_at != nullptr && !*mapped_at) *mapped_at = Clock::now();
        return true;
      }
      if (mapped_at != nullptr && !*mapped_at && Clock::now() >= next_ask) {
        if (mapped(name)) *mapped_at = Clock::now();
        next_ask = Clock::now() + 10ms;
      }
      std::this_thread::sleep_for(500us);
    }
    return false;
  }

  // Starts `launch` and times it to the first frame of the window `name`, then ends it; the
  // iteration's time, or the benchmark skipped with `missing` when no frame came.
  bool time_first_frame(benchmark::State& state, const support::Launch& launch, const std::string& name,
                        const char* missing, std::size_t least = kDrawnColours) const {
    const auto start = Clock::now();
    support::Child child(launch);
    std::optional<Clock::time_point> mapped_at;
    const bool shown = first_frame(name, &mapped_at, least);
    const auto took = Clock::now() - start;
    child.signal(SIGTERM);
    child.wait();
    if (!shown) {
      state.SkipWithError(missing);
      return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    note_mapped(state, start, *mapped_at, start + took);
    return true;
  }

  // When the window was first seen mapped, and how long it showed no picture: the averages over
  // the iterations, in milliseconds.
  static void note_mapped(benchmark::State& state, Clock::time_point start, Clock::time_point mapped_at,
                          Clock::time_point drawn) {
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["mapped_ms"] = benchmark::Counter(ms(mapped_at - start), benchmark::Counter::kAvgIterations);
    state.counters["empty_ms"] = benchmark::Counter(ms(drawn - mapped_at), benchmark::Counter::kAvgIterations);
  }
};

// A data folder of the app's own, and how to start `tavrin` over it.
struct AppData {
  support::TempDir folder;
  std::optional<std::string> bus;

  fs::path data() const { return folder / "app"; }
  // A fresh data folder: onboarding pending, or complete with the window hidden in a tray.
  void reset(bool onboarded) {
    fs::remove_all(data());
    fs::create_directories(data() / "run");
    fs::permissions(data() / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (onboarded) {
      support::write_file(data() / "onboarding-complete", "");
      support::write_file(data() / "settings.json",
                          R"({"language_detection": false, "ui_language": "en", "show_dock_icon": false})");
    }
  }
  support::Launch launch(std::vector<std::string> args) const {
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = std::move(args);
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data().string();
    launch.env["XDG_RUNTIME_DIR"] = (data() / "run").string();
    launch.env["XDG_CONFIG_HOME"] = (data() / "config").string();
    // Outside the data folder, so that a kept cache outlives a reset.
    launch.env["XDG_CACHE_HOME"] = (folder / "cache").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus.value_or("unix:path=" + (data() / "run" / "no-bus").string());
    launch.unset_env = {"SPDLOG_LEVEL"};
    launch.timeout = 120s;
    return launch;
  }
  bool command(std::vector<std::string> args) const { return support::run(launch(std::move(args))).status == 0; }
  std::string process_log() const { return support::read_file(data() / "logs" / "process.log"); }
};

// The app hidden in a tray of the bench's own bus, from its start until it quits.
struct HiddenApp {
  support::DbusDaemon daemon;
  support::FakeStatusWatcher watcher{daemon.address()};
  AppData& data;
  std::optional<support::Child> child;

  explicit HiddenApp(AppData& d) : data(d) {
    data.bus = daemon.address();
    data.reset(true);
    support::Launch launch = data.launch({"app", "--hidden"});
    // The window host's debug lines say where each show's time went.
    launch.unset_env.clear();
    launch.env["SPDLOG_LEVEL"] = "tavrin=info,kivra::app::main_window_host=debug";
    child.emplace(std::move(launch));
  }
  ~HiddenApp() {
    if (child && child->running()) {
      data.command({"quit"});
      child->wait(30s);
    }
    data.bus.reset();
  }
  bool ready() {
    return x11test::eventually([&] { return !watcher.registered().empty(); }, 60s) &&
           x11test::eventually([&] { return data.process_log().find("desktop event loop running") != std::string::npos; },
                               60s);
  }
};

// The range of the repetitions, beside the library's mean, median and deviation.
double least(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// The milliseconds the app's "window opened" lines give `field`, in the log's order.
std::vector<double> opened_ms(const std::string& log, const std::string& field) {
  std::vector<double> values;
  for (std::size_t at = log.find("window opened"); at != std::string::npos; at = log.find("window opened", at + 1)) {
    const auto end = log.find('\n', at);
    const auto key = log.find(" " + field + "=", at);
    if (key == std::string::npos || key > end) continue;
    values.push_back(std::strtod(log.c_str() + key + field.size() + 2, nullptr));
  }
  return values;
}

void BM_TavrinAppToFirstFrame(benchmark::State& state) {
  const bool keep_cache = state.range(0) != 0;
  Screen screen;
  if (!screen.error.empty()) {
    state.SkipWithError(screen.error.c_str());
    return;
  }
  AppData app;
  if (keep_cache) {
    // One launch before the timed ones fills the driver's shader cache, as any earlier launch would.
    app.reset(false);
    support::Child warm(app.launch({"app"}));
    screen.first_frame("Tavrin");
    warm.signal(SIGTERM);
    warm.wait();
  }
  for (auto _ : state) {
    app.reset(false);
    if (!keep_cache) fs::remove_all(app.folder / "cache");
    if (!screen.time_first_frame(state, app.launch({"app"}), "Tavrin", "no first frame in the window Tavrin")) return;
  }
}
BENCHMARK(BM_TavrinAppToFirstFrame)
    ->ArgName("kept_shader_cache")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most)
    ->ReportAggregatesOnly(true);

void BM_TavrinWindowShowToFirstFrame(benchmark::State& state) {
  if (!support::DbusDaemon::available()) {
    state.SkipWithError("dbus-daemon is not installed");
    return;
  }
  Screen screen;
  if (!screen.error.empty()) {
    state.SkipWithError(screen.error.c_str());
    return;
  }
  AppData data;
  HiddenApp app(data);
  if (!app.ready()) {
    state.SkipWithError("the hidden app did not come up with its tray item");
    return;
  }
  // One show before the timed ones fills the driver's shader cache, as any earlier launch would.
  if (!data.command({"window", "show"}) || !screen.first_frame("Tavrin")) {
    state.SkipWithError("`tavrin window show` brought no first frame");
    return;
  }
  std::optional<Rect> area;
  if (const auto window = mapped("Tavrin")) area = placed(*window);
  data.command({"window", "hide"});
  x11test::eventually([&] { return !mapped("Tavrin"); }, 30s);
  if (area) screen.cleared(*area);
  std::this_thread::sleep_for(2s);
  Clock::duration mapped_sum{}, drawn_sum{};
  std::vector<double> shows_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool asked = data.command({"window", "show"});
    std::optional<Clock::time_point> mapped_at;
    const bool drawn = asked && screen.first_frame("Tavrin", &mapped_at, Screen::kDrawnColours, area);
    const auto took = Clock::now() - start;
    const bool shown = drawn && x11test::eventually([] { return mapped("Tavrin").has_value(); }, 30s);
    if (!shown) {
      state.SkipWithError("`tavrin window show` brought no first frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    mapped_sum += *mapped_at - start;
    drawn_sum += took;
    shows_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    state.PauseTiming();
    if (const auto window = mapped("Tavrin")) area = placed(*window);
    data.command({"window", "hide"});
    x11test::eventually([&] { return !mapped("Tavrin"); }, 30s);
    if (area) screen.cleared(*area);
    // Settled, as a window hidden a while ago is.
    std::this_thread::sleep_for(2s);
    state.ResumeTiming();
  }
  Screen::note_mapped(state, Clock::time_point{}, Clock::time_point{} + mapped_sum, Clock::time_point{} + drawn_sum);
  // Each show's own time, not only their mean: the median and the range.
  std::sort(shows_ms.begin(), shows_ms.end());
  if (!shows_ms.empty()) {
    state.counters["show_min_ms"] = shows_ms.front();
    state.counters["show_median_ms"] = shows_ms[shows_ms.size() / 2];
    state.counters["show_max_ms"] = shows_ms.back();
  }
  // The timed shows' lines follow the one of the show before them: their averages.
  const std::string log = data.process_log();
  for (const char* field : {"text_ms", "window_ms", "gpu_ms", "renderer_ms", "first_draw_ms", "total_ms"}) {
    const auto values = opened_ms(log, field);
    if (values.size() < 2) continue;
    double sum = 0;
    for (std::size_t i = 1; i < values.size(); ++i) sum += values[i];
    state.counters[std::string("app_") + field] = sum / static_cast<double>(values.size() - 1);
  }
}
BENCHMARK(BM_TavrinWindowShowToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(1);

void BM_XtermToFirstFrame(benchmark::State& state) {
  if (!x11test::have("xterm")) {
    state.SkipWithError("xterm is not installed");
    return;
  }
  Screen screen;
  if (!screen.error.empty()) {
    state.SkipWithError(screen.error.c_str());
    return;
  }
  for (auto _ : state) {
    support::Launch launch;
    launch.program = x11test::find_program("xterm");
    launch.args = {"-T", "launch-bench-xterm", "-e", "sleep", "60"};
    // Its bitmap font draws in two colours.
    if (!screen.time_first_frame(state, launch, "launch-bench-xterm", "no first frame in the xterm", 2)) return;
  }
}
BENCHMARK(BM_XtermToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most)
    ->ReportAggregatesOnly(true);

void BM_Gtk3WindowToFirstFrame(benchmark::State& state) {
  const auto python = fs::path("/usr/bin/python3");
  const auto program = support::in_tree("tests/x11/programs/save_button.py");
  support::Launch probe;
  probe.program = python;
  probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
  if (!fs::exists(python) || support::run(probe).status != 0) {
    state.SkipWithError("GTK3's Python bindings are not installed");
    return;
  }
  Screen screen;
  if (!screen.error.empty()) {
    state.SkipWithError(screen.error.c_str());
    return;
  }
  for (auto _ : state) {
    support::Launch launch;
    launch.program = python;
    launch.args = {program.string()};
    // No accessibility bus: the toolkit would wait for one.
    launch.env["NO_AT_BRIDGE"] = "1";
    if (!screen.time_first_frame(state, launch, "tavrin save button", "no first frame in the GTK3 window")) return;
  }
}
BENCHMARK(BM_Gtk3WindowToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most)
    ->ReportAggregatesOnly(true);

// The shared objects a process has mapped (distinct files named *.so*, the executable's own
// libraries and the loader among them).
std::size_t shared_objects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.find(".so", at) != std::string::npos) files.insert(line.substr(at));
  }
  return files.size();
}

// `tavrin mcp` from its start until the first byte of its answer to the client's initialize, and
// the shared objects it has mapped then.
void BM_TavrinMcpToFirstByte(benchmark::State& state) {
  AppData data;
  data.reset(true);
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n";
  std::size_t objects = 0;
  for (auto _ : state) {
    auto launch = data.launch({"mcp"});
    launch.hold_stdin = true;
    const auto start = Clock::now();
    support::Child child(launch);
    child.write_stdin(initialize);
    bool answered = false;
    while (Clock::now() - start < 30s) {
      if (!child.out_so_far().empty()) {
        answered = true;
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    const auto took = Clock::now() - start;
    objects = shared_objects(child.pid());
    child.close_stdin();
    child.wait();
    if (!answered) {
      state.SkipWithError("`tavrin mcp` did not answer the initialize");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.counters["shared_objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_TavrinMcpToFirstByte)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_HiddenAppResidentMemory(benchmark::State& state) {
  const bool shown_once = state.range(0) != 0;
  if (!support::DbusDaemon::available()) {
    state.SkipWithError("dbus-daemon is not installed");
    return;
  }
  Screen screen;
  if (!screen.error.empty()) {
    state.SkipWithError(screen.error.c_str());
    return;
  }
  for (auto _ : state) {
    AppData data;
    HiddenApp app(data);
    if (!app.ready()) {
      state.SkipWithError("the hidden app did not come up with its tray item");
      return;
    }
    if (shown_once) {
      if (!data.command({"window", "show"}) || !screen.first_frame("Tavrin")) {
        state.SkipWithError("`tavrin window show` brought no first frame");
        return;
      }
      data.command({"window", "hide"});
      x11test::eventually([&] { return !mapped("Tavrin"); }, 30s);
    }
    std::this_thread::sleep_for(60s);
    state.counters["resident_MiB"] = bench::resident_kb(app.child->pid()).value_or(0) / 1024.0;
    state.SetIterationTime(60);
  }
}
BENCHMARK(BM_HiddenAppResidentMemory)
    ->ArgName("shown_once")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
