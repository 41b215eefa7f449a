// What one input costs in the desktop app's real window, on an X server of its own drawing on
// lavapipe, next to a GTK3 window (bench/gtk3_pages.py, Python's bindings) doing the same:
// - one wheel step over the Dictation page's content (its "Advanced" open, so that it scrolls),
//   down and up in turn;
// - a click on the sidebar's second page, and one back on the first, each after the pointer's move
//   onto the row, whose first picture (the row's hover fill) is the least a frame costs
//   (hover_first_ms);
// - the first click on Meetings with none and with 1,000 meetings in the folder (the time to the
//   list, memory, and the CPU and wake-ups with the pane open and nothing happening);
// - the pointer moved onto one row and off it again, on the Dictation page and the Meetings list
//   (the CPU of a frame that changes one row; the window's frame lines give what it drew again);
// - the dictation shortcut (Left Alt) pressed on the hidden app until the HUD's first picture,
//   next to a key typed into xterm until its echo shows (the measure's own floor) and a 60 Hz
//   frame (16.7 ms); the HUD's case stops at its first picture, while the key is still held.
// Each input counts the process's CPU time (all its threads, the driver's rasteriser among them)
// from the input until its window has not changed for 700 ms, the time to its first changed
// picture, the time to its last, and the changed pictures seen (the screen is read every few
// milliseconds, so short frames may fold into one). The screen is read from the server's frame
// buffer file, mapped, each read a copy of the area's rows; BENCH_OBSERVER_CPU=N runs the reads on
// core N, apart from the cores the app, its anchor and the server draw on (unset, the reads share
// them and take from what they draw with). Run it from a release build (the bench preset), pinned:
//   BENCH_OBSERVER_CPU=14 taskset -c 12,13 build/bench/bench/window_input_bench

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_data.hpp"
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

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// An X server with its screen in a frame buffer file (an XWD image the server draws into).
struct Screen {
  support::TempDir folder;
  std::optional<x11test::Xvfb> server;
  std::optional<bench::FrameBufferFile> file;
  std::string error;

  Screen() {
    server.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24", "-br", "-fbdir", folder.path().string()});
    if (!server->ok()) {
      error = server->why();
    } else if (!x11test::have("xwininfo")) {
      error = "xwininfo is installed by scripts/setup";
    } else if (!file.emplace(folder.path()).ok()) {
      error = "no frame buffer file";
    }
  }

  // The pixels inside `area`, row after row (0x00RRGGBB).
  std::vector<std::uint32_t> read(const Rect& area) { return file->read({area.x, area.y, area.width, area.height}); }
};

// The window named exactly `name` and its place, when it is viewable.
std::optional<Rect> window_named(const std::string& name) {
  std::string out;
  if (x11test::run({"xwininfo", "-name", name}, &out) != 0) return std::nullopt;
  if (out.find("IsViewable") == std::string::npos) return std::nullopt;
  Rect r;
  const auto number = [&](const char* label) {
    const auto at = out.find(label);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(label));
  };
  r.x = number("Absolute upper-left X:");
  r.y = number("Absolute upper-left Y:");
  r.width = number("Width:");
  r.height = number("Height:");
  return r;
}

struct Cost {
  double cpu_ms = 0;
  double first_ms = 0;
  double last_ms = 0;
  int pictures = 0;
  // When the part of the area that `measure` was asked to watch last changed (its first picture
  // that stayed), or never: the input's own change there, apart from animations elsewhere.
  std::optional<double> part_ms;
};

// The pixels of `part` (in `area`'s own coordinates) out of a picture of `area`.
std::vector<std::uint32_t> crop(const std::vector<std::uint32_t>& picture, const Rect& area, const Rect& part) {
  std::vector<std::uint32_t> out;
  if (picture.size() != std::size_t(area.width) * std::size_t(area.height)) return out;
  const int x0 = std::max(part.x, 0), y0 = std::max(part.y, 0);
  const int x1 = std::min(part.x + part.width, area.width), y1 = std::min(part.y + part.height, area.height);
  for (int y = y0; y < y1; ++y) {
    const auto row = picture.begin() + std::ptrdiff_t(y) * area.width;
    out.insert(out.end(), row + x0, row + std::max(x0, x1));
  }
  return out;
}

// Does `act`, then reads `area` until it has not changed for `quiet` (or 10 s have passed), or
// with `first_only` until its first change; the CPU that `pid` spent over that time and when the
// area changed, and when `part` of it (in the area's coordinates) last did.
std::optional<Cost> measure(Screen& screen, const Rect& area, pid_t pid, const std::function<void()>& act,
                            bool first_only = false, std::chrono::milliseconds quiet = 700ms,
                            std::optional<Rect> part = std::nullopt) {
  const bench::ObserverCore observer;
  auto last = screen.read(area);
  std::vector<std::uint32_t> last_part;
  if (part) last_part = crop(last, area, *part);
  std::optional<Clock::time_point> part_changed;
  const auto cpu_before = bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat");
  const auto start = Clock::now();
  act();
  std::optional<Clock::time_point> first, latest;
  int pictures = 0;
  while (Clock::now() - start < 10s) {
    auto now_seen = screen.read(area);
    const auto seen_at = Clock::now();
    if (now_seen != last) {
      if (!first) first = seen_at;
      latest = seen_at;
      ++pictures;
      if (part) {
        auto now_part = crop(now_seen, area, *part);
        if (now_part != last_part) part_changed = seen_at;
        last_part = std::move(now_part);
      }
      last = std::move(now_seen);
      if (first_only) break;
    }
    if (seen_at - latest.value_or(start) > quiet) break;
    std::this_thread::sleep_for(1ms);
  }
  const auto cpu_after = bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat");
  if (!first || !cpu_before || !cpu_after) return std::nullopt;
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::optional<double> part_ms;
  if (part_changed) part_ms = ms(*part_changed - start);
  return Cost{*cpu_after - *cpu_before, ms(*first - start), ms(*latest - start), pictures, part_ms};
}

void report(benchmark::State& state, const char* what, const std::vector<Cost>& costs) {
  Cost sum;
  for (const auto& c : costs) {
    sum.cpu_ms += c.cpu_ms;
    sum.first_ms += c.first_ms;
    sum.last_ms += c.last_ms;
    sum.pictures += c.pictures;
    std::fprintf(stderr, "  %-20s cpu %7.1f ms  first %6.1f ms  last %6.1f ms  pictures %d", what,
                 c.cpu_ms, c.first_ms, c.last_ms, c.pictures);
    if (c.part_ms) std::fprintf(stderr, "  part settled %6.1f ms", *c.part_ms);
    std::fprintf(stderr, "\n");
  }
  const double n = costs.empty() ? 1 : double(costs.size());
  state.counters["cpu_ms"] = sum.cpu_ms / n;
  state.counters["first_ms"] = sum.first_ms / n;
  state.counters["last_ms"] = sum.last_ms / n;
  state.counters["pictures"] = sum.pictures / n;
}

// The app's window open on the Dictation page: onboarded and signed in, no session bus, so no
// tray holds it hidden.
struct AppWindow {
  support::TempDir data;
  std::optional<support::Child> child;
  Rect area;

  bool open() {
    bench::make_run_folder(data.path());
    support::write_file(data / "onboarding-complete", "");
    support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    bench::write_signed_in_account(data.path());
    auto launch = bench::app_launch(data.path(), {"app"});
    // One line a frame on standard error: what it drew again and the main thread's CPU for it.
    // KIVRA_FRAME_LOG=2 in the bench's own environment adds the shaded fragments by kind.
    const char* level = std::getenv("KIVRA_FRAME_LOG");
    launch.env["KIVRA_FRAME_LOG"] = level != nullptr && std::string_view(level) == "2" ? "2" : "1";
    child.emplace(launch);
    std::optional<Rect> shown;
    if (!x11test::eventually([&] { return (shown = window_named("Tavrin")).has_value(); }, 60s)) return false;
    area = *shown;
    // Its first frames and the start-up work behind them done.
    std::this_thread::sleep_for(4s);
    return true;
  }
  // The frame lines the window printed since the last call, to standard error.
  void print_frames(const char* what) {
    const std::string err = child->err_so_far();
    std::size_t at = std::min(printed, err.size());
    for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = err.substr(at, end - at);
      const bool frame_line = line.find("kivra: frame") != std::string::npos || line.find("kivra: shaded") != std::string::npos ||
                              line.find("kivra: cpu ") != std::string::npos || line.find("kivra: areas") != std::string::npos;
      if (frame_line) std::fprintf(stderr, "    %s %s\n", what, line.c_str());
    }
    printed = at;
  }
  std::size_t printed = 0;

  ~AppWindow() {
    if (child) {
      child->signal(SIGTERM);
      (void)child->wait(30s);
    }
  }
};

// The GTK3 window of bench/gtk3_pages.py: the list's centre and the second sidebar row's.
struct GtkWindow {
  std::optional<support::Child> child;
  Rect area;
  int list_x = 0, list_y = 0, row_x = 0, row_y = 0;

  bool open() {
    const fs::path python = "/usr/bin/python3";
    support::Launch probe;
    probe.program = python;
    probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
    if (!fs::exists(python) || support::run(probe).status != 0) return false;
    support::Launch launch;
    launch.program = python;
    launch.args = {support::in_tree("bench/gtk3_pages.py").string()};
    launch.env["NO_AT_BRIDGE"] = "1";
    launch.timeout = 10min;
    child.emplace(launch);
    if (!x11test::eventually([&] { return child->out_so_far().find('\n') != std::string::npos; }, 60s)) return false;
    std::istringstream words(child->out_so_far());
    std::string ready;
    words >> ready >> list_x >> list_y >> row_x >> row_y;
    const auto shown = window_named("tavrin gtk3 pages");
    if (ready != "ready" || !shown) return false;
    area = *shown;
    std::this_thread::sleep_for(2s);
    return true;
  }
  ~GtkWindow() {
    if (child) {
      child->signal(SIGTERM);
      (void)child->wait(30s);
    }
  }
};

// Input through XTest, as a device gives it: each call returns once the server has taken the
// event, so the time from the call is the time from the input.
class Input {
 public:
  Input() : display_(XOpenDisplay(nullptr)) {}
  ~Input() {
    if (display_) XCloseDisplay(display_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void move(int x, int y) { sync(XTestFakeMotionEvent(display_, -1, x, y, CurrentTime)); }
  void click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync(XTestFakeButtonEvent(display_, button, False, CurrentTime));
  }
  void key(const char* name, bool down) {
    sync(XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)), down ? True : False, CurrentTime));
  }

 private:
  void sync(int) { XSync(display_, False); }
  Display* display_;
};

constexpr int kTurns = 5;

// The app's sidebar rows, from the window's top-left corner at scale 1: Dictation, then Meetings.
constexpr int kSidebarX = 90;
constexpr int kDictationRowY = 85;
constexpr int kMeetingsRowY = 115;
// Where a page's body starts, from the same corner: right of the sidebar, below the page's header.
constexpr int kBodyX = 250;
constexpr int kBodyY = 70;
// The Dictation page's "Advanced", from the same corner.
constexpr int kAdvancedX = 340;
constexpr int kAdvancedY = 537;

// Tavrin's window, or the GTK3 window that is its anchor.
struct Either {
  explicit Either(bool anchored) : gtk(anchored) {}
  bool gtk;
  AppWindow app;
  GtkWindow anchor;
  bool open() { return gtk ? anchor.open() : app.open(); }
  Rect area() const { return gtk ? anchor.area : app.area; }
  pid_t pid() const { return gtk ? anchor.child->pid() : app.child->pid(); }
};

void BM_WheelStep(benchmark::State& state) {
  const bool gtk = state.range(0) != 0;
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  Either either(gtk);
  if (!either.open()) return state.SkipWithError("the window did not open");
  AppWindow& app = either.app;
  GtkWindow& anchor = either.anchor;
  const Rect area = either.area();
  const pid_t pid = either.pid();
  const int x = gtk ? anchor.list_x : area.x + area.width * 3 / 5;
  const int y = gtk ? anchor.list_y : area.y + area.height / 2;
  if (!gtk) {
    // "Advanced" open, so that the page is taller than the window and a step has room to move.
    input.move(area.x + kAdvancedX, area.y + kAdvancedY);
    input.click(1);
    std::this_thread::sleep_for(1500ms);
  }
  input.move(x, y);
  std::this_thread::sleep_for(1s);
  std::vector<Cost> costs;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      // Down, then up again, so each step has content to move.
      if (!gtk) app.print_frames("settle");
      const auto cost = measure(screen, area, pid, [&] { input.click(turn % 2 ? 4 : 5); });
      if (!gtk) app.print_frames("wheel");
      if (!cost) return state.SkipWithError("the wheel step changed nothing on screen");
      costs.push_back(*cost);
    }
  }
  report(state, gtk ? "gtk3 wheel" : "tavrin wheel", costs);
}
BENCHMARK(BM_WheelStep)->ArgName("gtk3")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PageClick(benchmark::State& state) {
  const bool gtk = state.range(0) != 0;
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  Either either(gtk);
  if (!either.open()) return state.SkipWithError("the window did not open");
  AppWindow& app = either.app;
  GtkWindow& anchor = either.anchor;
  const Rect area = either.area();
  const pid_t pid = either.pid();
  // The second row, then the first again.
  const int rows[2][2] = {
      {gtk ? anchor.row_x : area.x + kSidebarX, gtk ? anchor.row_y : area.y + kMeetingsRowY},
      {gtk ? anchor.row_x : area.x + kSidebarX, gtk ? anchor.row_y - (anchor.row_y - area.y) / 2 : area.y + kDictationRowY}};
  std::vector<Cost> costs;
  // The hover's first picture beside the click's: the least a frame of this window costs, where
  // its drawing is a row's fill.
  std::vector<double> hovers;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns * 2; ++turn) {
      const auto& row = rows[turn % 2];
      if (const auto hover = measure(screen, area, pid, [&] { input.move(row[0], row[1]); }, true)) {
        hovers.push_back(hover->first_ms);
      }
      // The hover's own change is over before the click.
      std::this_thread::sleep_for(1200ms);
      if (!gtk) app.print_frames("hover");
      const auto cost = measure(screen, area, pid, [&] { input.click(1); });
      if (!gtk) app.print_frames("click");
      if (!cost) return state.SkipWithError("the click changed nothing on screen");
      costs.push_back(*cost);
    }
  }
  report(state, gtk ? "gtk3 click" : "tavrin click", costs);
  if (!hovers.empty()) {
    std::sort(hovers.begin(), hovers.end());
    state.counters["hover_first_ms"] = hovers[hovers.size() / 2];
  }
}
BENCHMARK(BM_PageClick)->ArgName("gtk3")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


double switches(pid_t pid) {
  double total = 0;
  for (const auto& id : support::thread_ids(pid)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + id + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// The first click on Meetings with `range(0)` meetings in the folder: the time to the list and
// its CPU, the resident memory before it, with the pane open, and 10 s after the window hides,
// and the CPU and wake-ups a second over 10 s with the pane open and nothing happening. list_ms
// is when the page's body (right of the sidebar, below the header: the list and the detail card,
// or the empty pane) last changed: the list's picture as it stays, which first_ms is only while
// the list comes with the pane's first picture; the sidebar's and the header's animations, which
// last_ms waits for, are left out of it.
void BM_MeetingsPaneFirstClick(benchmark::State& state) {
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  AppWindow app;
  bench::write_meetings(app.data.path() / "meetings", int(state.range(0)));
  if (!app.open()) return state.SkipWithError("the window did not open");
  const pid_t pid = app.child->pid();
  input.move(app.area.x + kSidebarX, app.area.y + kMeetingsRowY);
  std::this_thread::sleep_for(1200ms);
  const double before_kb = bench::resident_kb(pid).value_or(0);
  std::optional<Cost> cost;
  app.print_frames("hover");
  // The list comes from the folder after the pane's first picture: a longer quiet spell ends it.
  const Rect body{kBodyX, kBodyY, app.area.width - kBodyX, app.area.height - kBodyY};
  for (auto _ : state) cost = measure(screen, app.area, pid, [&] { input.click(1); }, false, 3s, body);
  app.print_frames("click");
  if (!cost) return state.SkipWithError("the click changed nothing on screen");
  report(state, "meetings click", {*cost});
  if (!cost->part_ms) return state.SkipWithError("the click left the page's body as it was");
  state.counters["list_ms"] = *cost->part_ms;
  state.counters["rss_before_MiB"] = before_kb / 1024;
  state.counters["rss_open_MiB"] = bench::resident_kb(pid).value_or(0) / 1024;
  std::this_thread::sleep_for(2s);
  const auto cpu0 = bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat");
  const double woke0 = switches(pid);
  std::this_thread::sleep_for(10s);
  const auto cpu1 = bench::stat_cpu_ms("/proc/" + std::to_string(pid) + "/stat");
  state.counters["idle_open_cpu_pct"] = (cpu1.value_or(0) - cpu0.value_or(0)) / 100.0;
  state.counters["idle_open_wakeups_per_s"] = (switches(pid) - woke0) / 10.0;
  app.print_frames("idle");
  (void)support::run(bench::app_launch(app.data.path(), {"window", "hide"}));
  std::this_thread::sleep_for(10s);
  state.counters["rss_hidden_MiB"] = bench::resident_kb(pid).value_or(0) / 1024;
}
BENCHMARK(BM_MeetingsPaneFirstClick)->ArgName("meetings")->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The pointer moved onto one row of a page (the Dictation page's "Hold or double-tap" button, or
// the Meetings list's third meeting), then off it again: the CPU of the frames that change one
// row. The server draws the pointer into its frame buffer too, so the first change can be the
// pointer's own; the CPU and the window's frame lines are the app's.
void BM_RowHover(benchmark::State& state) {
  const bool meetings = state.range(0) != 0;
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  AppWindow app;
  if (meetings) bench::write_meetings(app.data.path() / "meetings", 20);
  if (!app.open()) return state.SkipWithError("the window did not open");
  const Rect& area = app.area;
  if (meetings) {
    input.move(area.x + kSidebarX, area.y + kMeetingsRowY);
    input.click(1);
    std::this_thread::sleep_for(3s);
  }
  const int row_x = area.x + (meetings ? 400 : 856);
  const int row_y = area.y + (meetings ? 240 : 259);
  const int off_x = area.x + (meetings ? 400 : 560), off_y = area.y + (meetings ? 720 : 600);
  input.move(off_x, off_y);
  std::this_thread::sleep_for(1500ms);
  std::vector<Cost> costs;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns * 2; ++turn) {
      app.print_frames("still");
      const bool onto = turn % 2 == 0;
      const auto cost = measure(screen, area, app.child->pid(), [&] { onto ? input.move(row_x, row_y) : input.move(off_x, off_y); });
      app.print_frames(onto ? "onto" : "off");
      if (!cost) return state.SkipWithError("the hover changed nothing on screen");
      costs.push_back(*cost);
    }
  }
  report(state, meetings ? "meetings row hover" : "dictation row hover", costs);
}
BENCHMARK(BM_RowHover)->ArgName("meetings")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The place of the HUD's window, from the screen's top edge down, centred on the pointer at the
// screen's middle: where its first picture shows.
constexpr Rect kHudArea{480, 0, 320, 128};

void BM_DictationKeyToHud(benchmark::State& state) {
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  if (!support::DbusDaemon::available()) return state.SkipWithError("dbus-daemon is not installed");
  if (x11test::run({"xsetroot", "-solid", "#3366cc"}) != 0) return state.SkipWithError("xsetroot is not installed");
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  support::TempDir data;
  bench::make_run_folder(data.path());
  support::write_file(data / "onboarding-complete", "");
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "recording_audio_behavior": "do_nothing"})");
  bench::write_signed_in_account(data.path());
  bench::write_silent_wav(data / "silence.wav");
  auto launch = bench::app_launch(data.path(), {"app", "--hidden"});
  launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  launch.env["TAVRIN_AUDIO_FIXTURE"] = (data / "silence.wav").string();
  support::Child app(launch);
  const auto live = [&] { return support::read_file(data / "logs" / "live.ndjson"); };
  if (!x11test::eventually([&] { return live().find(R"("state":"listening")") != std::string::npos; }, 60s))
    return state.SkipWithError("the app never listened for the shortcut");
  std::this_thread::sleep_for(3s);
  input.move(640, 512);
  std::vector<Cost> costs;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      const auto cost = measure(screen, kHudArea, app.pid(), [&] { input.key("Alt_L", true); }, true);
      input.key("Alt_L", false);
      if (!cost) return state.SkipWithError("the shortcut brought no HUD");
      costs.push_back(*cost);
      // Gone and settled, as before a dictation a while after the last.
      x11test::eventually([] { return !window_named("tavrin-hud"); }, 30s);
      std::this_thread::sleep_for(3s);
    }
  }
  report(state, "hud", costs);
  state.counters["frame_60hz_ms"] = 1000.0 / 60;
  app.signal(SIGTERM);
  (void)app.wait(30s);
}
BENCHMARK(BM_DictationKeyToHud)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A key typed into xterm until its echo shows: the floor of the measure (the server, the
// screen's reads) beside the HUD's figure.
void BM_XtermKeyEcho(benchmark::State& state) {
  Screen screen;
  if (!screen.error.empty()) return state.SkipWithError(screen.error.c_str());
  Input input;
  if (!x11test::have("xterm")) return state.SkipWithError("xterm is not installed");
  support::Launch launch;
  launch.program = x11test::find_program("xterm");
  launch.args = {"-T", "input-bench-xterm", "-geometry", "80x24+0+0", "-e", "cat"};
  launch.timeout = 10min;
  support::Child xterm(launch);
  std::optional<Rect> area;
  if (!x11test::eventually([&] { return (area = window_named("input-bench-xterm")).has_value(); }, 60s))
    return state.SkipWithError("xterm did not open");
  std::this_thread::sleep_for(1s);
  input.move(area->x + 20, area->y + 20);
  std::vector<Cost> costs;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      const auto cost = measure(screen, *area, xterm.pid(), [&] { input.key("a", true), input.key("a", false); });
      if (!cost) return state.SkipWithError("the key showed nothing");
      costs.push_back(*cost);
    }
  }
  report(state, "xterm echo", costs);
  xterm.signal(SIGTERM);
  (void)xterm.wait(30s);
}
BENCHMARK(BM_XtermKeyEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
