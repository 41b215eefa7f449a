// The dictation shortcut to the HUD on screen, as a user presses it: `tavrin app` on an X server
// of its own (drawing on lavapipe) with a session bus and a tray of the bench's own, signed in,
// a silent file as its microphone. Left Alt goes down through XTest, and the time runs from the
// server taking the key to the first change of the HUD's part of the screen (read from the
// server's frame buffer file every few hundred microseconds over the screen's blue, which asks
// nothing of the server; no compositing manager runs, so the root's pixels are what the screen
// shows). BENCH_OBSERVER_CPU=N runs those reads on core N, apart from the cores the app and the
// server draw on. The key comes up at that first picture, and
// the next press waits until the HUD has gone and settled.
// - an app that opened its window at start (so its HUD's window and pipelines were made and
//   warmed once start-up was over), one started with --hidden (which holds no GPU until the
//   first press), and one started with --hidden whose window `tavrin window show` then opened
//   (the autostarted app a user brought up from its tray: its window holds a GPU, its HUD none):
//   hidden:0, hidden:1 and hidden:2. Each start has a shader cache of its own, empty at first;
// - per start, the first press (the iteration's time) and the median of the later presses
//   (later_ms); each repetition is a fresh start, and the aggregates give the medians.
// The anchors: a 60 Hz frame (16.7 ms), and a plain X window of the HUD's size mapped over the
// same area and filled once its Expose comes, timed by the same reads.
// KIVRA_FRAME_LOG in the bench's environment is passed on, and the app's lines on standard error
// and its process log printed after each start. The console shows the medians; --benchmark_out
// writes every start's figure too. Run it from a release build (the bench preset), pinned:
//   taskset -c 8-11 build/bench/bench/hud_press_bench

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_data.hpp"
#include "frame_buffer.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The HUD's window on a 1280 x 1024 screen with the pointer in its middle: 320 x 128, centred,
// hanging from the top edge.
constexpr int kHudX = 480, kHudWidth = 320, kHudHeight = 83;
constexpr int kPresses = 5;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The bench's own connection to the server: the key through XTest, and the HUD's part of the
// screen read back.
class Server {
 public:
  explicit Server(const bench::FrameBufferFile& file) : display_(XOpenDisplay(nullptr)), file_(file) {}
  ~Server() {
    if (display_) XCloseDisplay(display_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  Display* display() const { return display_; }

  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  // Returns once the server has taken the key.
  void key(const char* name, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // The HUD's part of the screen, from the server's frame buffer file: it asks nothing of the
  // server.
  std::vector<std::uint32_t> area() const { return file_.read({kHudX, 0, kHudWidth, kHudHeight}); }
  // Does `act`, then reads the area until it changes (at most 10 s); the time from `act`'s start.
  std::optional<Clock::duration> time_to_change(const std::function<void()>& act) {
    const bench::ObserverCore observer;
    const auto before = area();
    const auto start = Clock::now();
    act();
    while (Clock::now() - start < 10s) {
      if (area() != before) return Clock::now() - start;
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  }
  // Waits until the area is all the root's colour again.
  bool clear(const std::vector<std::uint32_t>& bare) {
    return x11test::eventually([&] { return area() == bare; }, 30s);
  }

 private:
  Display* display_;
  const bench::FrameBufferFile& file_;
};

// Whether a window named `name` is viewable.
bool viewable(const std::string& name) {
  std::string out;
  return x11test::run({"xwininfo", "-name", name}, &out) == 0 && out.find("IsViewable") != std::string::npos;
}

// The X server, its blue root, the bus and the tray of one case; an error to skip with.
struct Desk {
  support::TempDir folder;
  std::optional<x11test::Xvfb> xvfb;
  std::optional<bench::FrameBufferFile> file;
  std::optional<support::DbusDaemon> bus;
  std::optional<support::FakeStatusWatcher> watcher;
  std::optional<Server> server;
  std::vector<std::uint32_t> bare;
  std::string error;

  Desk() {
    xvfb.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24", "-fbdir", folder.path().string()});
    if (!xvfb->ok()) {
      error = xvfb->why();
      return;
    }
    if (!x11test::have("xwininfo") || !x11test::have("xsetroot")) {
      error = "xwininfo and xsetroot are installed by scripts/setup";
      return;
    }
    if (x11test::run({"xsetroot", "-solid", "#3366cc"}) != 0) {
      error = "xsetroot failed";
      return;
    }
    if (!file.emplace(folder.path()).ok()) {
      error = "no frame buffer file";
      return;
    }
    server.emplace(*file);
    if (server->display() == nullptr) {
      error = "no connection to the X server";
      return;
    }
    bare = server->area();
    server->move(640, 512);
  }
  bool with_bus() {
    if (!support::DbusDaemon::available()) {
      error = "dbus-daemon is not installed";
      return false;
    }
    bus.emplace();
    watcher.emplace(bus->address());
    return true;
  }
};

// One start of the app, onboarded and signed in, ready for the shortcut.
struct App {
  support::TempDir data;
  std::optional<support::Child> child;

  App(const Desk& desk, bool hidden) {
    bench::make_run_folder(data.path());
    support::write_file(data / "onboarding-complete", "");
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "recording_audio_behavior": "do_nothing"})");
    bench::write_signed_in_account(data.path());
    bench::write_silent_wav(data / "silence.wav");

    auto launch = bench::app_launch(data.path(), hidden ? std::vector<std::string>{"app", "--hidden"}
                                                        : std::vector<std::string>{"app"});
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = desk.bus->address();
    launch.env["TAVRIN_AUDIO_FIXTURE"] = (data / "silence.wav").string();
    if (const char* level = std::getenv("KIVRA_FRAME_LOG")) launch.env["KIVRA_FRAME_LOG"] = level;
    child.emplace(launch);
  }
  ~App() {
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(30s);
    }
  }
  std::string log(const char* name) const { return support::read_file(data / "logs" / name); }

  // Opens the window of an app started hidden, as its tray's menu would, and waits until it is
  // on screen.
  bool show_window(const Desk& desk) {
    auto launch = bench::app_launch(data.path(), {"window", "show"});
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = desk.bus->address();
    return support::run(launch).status == 0 && x11test::eventually([] { return viewable("Tavrin"); }, 30s);
  }

  // Listening for the shortcut with start-up's work done: an app that shows its window has also
  // warmed its HUD.
  bool ready(bool hidden) {
    const bool up = x11test::eventually(
        [&] {
          return log("live.ndjson").find(R"("state":"listening")") != std::string::npos &&
                 log("process.log").find("desktop event loop running") != std::string::npos &&
                 (hidden || log("process.log").find("HUD window warmed") != std::string::npos);
        },
        90s);
    // Settled, as an app started a while ago is.
    std::this_thread::sleep_for(3s);
    return up;
  }

  void print_log() {
    if (std::getenv("KIVRA_FRAME_LOG") == nullptr) return;
    std::fprintf(stderr, "%s%s", child->err_so_far().c_str(), log("process.log").c_str());
  }
};

void BM_DictationKeyToHud(benchmark::State& state) {
  const bool hidden = state.range(0) != 0;
  const bool shown_later = state.range(0) == 2;
  Desk desk;
  if (!desk.error.empty() || !desk.with_bus()) return state.SkipWithError(desk.error.c_str());
  std::vector<double> later;
  for (auto _ : state) {
    App app(desk, hidden);
    if (!app.ready(hidden)) return state.SkipWithError("the app never became ready for the shortcut");
    if (shown_later) {
      if (!app.show_window(desk)) return state.SkipWithError("`tavrin window show` brought no window");
      // Settled, as a window opened a while ago is.
      std::this_thread::sleep_for(3s);
    }
    for (int press = 0; press < kPresses; ++press) {
      const auto took = desk.server->time_to_change([&] { desk.server->key("Alt_L", true); });
      desk.server->key("Alt_L", false);
      if (!took) return state.SkipWithError("the shortcut brought no HUD");
      if (press == 0) {
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
      } else {
        later.push_back(ms(*took));
      }
      // Gone and settled, as before a dictation a while after the last.
      if (!x11test::eventually([] { return !viewable("tavrin-hud"); }, 30s) || !desk.server->clear(desk.bare))
        return state.SkipWithError("the HUD did not go away");
      std::this_thread::sleep_for(2s);
    }
    app.print_log();
  }
  state.counters["later_ms"] = median(later);
  state.counters["frame_60hz_ms"] = 1000.0 / 60;
}
BENCHMARK(BM_DictationKeyToHud)
    ->ArgName("hidden")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// A plain X window over the HUD's area, mapped and filled once its Expose comes, by a client of
// its own: the floor of the measure beside the HUD's figure.
void BM_PlainWindowMapToPicture(benchmark::State& state) {
  Desk desk;
  if (!desk.error.empty()) return state.SkipWithError(desk.error.c_str());
  Display* client = XOpenDisplay(nullptr);
  if (client == nullptr) return state.SkipWithError("no connection to the X server");
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.event_mask = ExposureMask;
  const Window window =
      XCreateWindow(client, DefaultRootWindow(client), kHudX, 0, kHudWidth, kHudHeight, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  GC gc = XCreateGC(client, window, 0, nullptr);
  XSetForeground(client, gc, 0x253a24);
  XSync(client, False);
  for (auto _ : state) {
    const auto took = desk.server->time_to_change([&] {
      XMapRaised(client, window);
      XFlush(client);
      XEvent event;
      XWindowEvent(client, window, ExposureMask, &event);
      XFillRectangle(client, window, gc, 0, 0, kHudWidth, kHudHeight);
      XFlush(client);
    });
    if (!took) return state.SkipWithError("the window showed nothing");
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
    XUnmapWindow(client, window);
    XSync(client, False);
    // Drain the Expose events left.
    while (XPending(client) > 0) {
      XEvent event;
      XNextEvent(client, &event);
    }
    desk.server->clear(desk.bare);
  }
  XFreeGC(client, gc);
  XDestroyWindow(client, window);
  XCloseDisplay(client);
}
BENCHMARK(BM_PlainWindowMapToPicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
