// Bringing the user's application back to the front before a paste, on an Xvfb screen with
// openbox: the capture's own window is active, and `ensure_external_app_active` activates the
// application last in front and waits for the window manager to show it. Goal: under 300 ms a call.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace desktop_platform = marvex_capture::capture::platform;

// A plain top-level window titled TITLE, of a process of its own.
support::Launch message_window(const std::string& geometry, const std::string& title) {
  support::Launch launch;
  launch.program = "/usr/bin/xmessage";
  launch.args = {"-geometry", geometry, "-title", title, title};
  return launch;
}

bool front_is(std::int32_t pid) {
  const auto front = desktop_platform::current()->frontmost_app();
  return front && front->pid == pid;
}

// Names the active window's owner PID, as a toolkit does; xmessage leaves it out.
bool claim_active_window(std::int32_t pid) {
  std::string id;
  if (x11test::run({"xdotool", "getactivewindow"}, &id) != 0) return false;
  return x11test::run({"xprop", "-id", id.substr(0, id.find('\n')), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                       std::to_string(pid)}) == 0;
}

// A window titled TITLE, active and claimed by OWNER (its own process when OWNER is 0). A window
// mapped while openbox is still starting up may never be shown; it is started again then.
std::unique_ptr<support::Child> shown_window(const std::string& geometry, const std::string& title,
                                             std::int32_t owner) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto window = std::make_unique<support::Child>(message_window(geometry, title));
    std::string name;
    if (!x11test::eventually(
            [&] {
              return x11test::run({"xdotool", "getactivewindow", "getwindowname"}, &name) == 0 && name == title + "\n";
            },
            10s))
      continue;
    const std::int32_t pid = owner != 0 ? owner : window->pid();
    if (claim_active_window(pid) && x11test::eventually([&] { return front_is(pid); }, 30s)) return window;
  }
  return nullptr;
}

void BM_EnsureExternalAppActive(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  const auto openbox = x11test::find_program("openbox");
  if (openbox.empty()) return state.SkipWithError("openbox is not installed");
  support::Launch wm;
  wm.program = openbox;
  support::Child window_manager(wm);
  if (!x11test::eventually([] { return x11test::window_manager_running(); }, 30s))
    return state.SkipWithError("openbox did not start");
  desktop_platform::install(desktop_platform::linux_desktop());
  desktop_platform::reset_for_testing();
  const auto desktop = desktop_platform::current();

  const auto external = shown_window("300x200+100+100", "external", 0);
  if (!external) return state.SkipWithError("the external window never came to the front");
  desktop_platform::ensure_external_app_active();  // remembers it
  // The capture's own window: a window that claims this process, as the app's panels do.
  const std::int32_t own = ::getpid();
  const auto panel = shown_window("300x200+500+100", "panel", own);
  if (!panel) return state.SkipWithError("the panel's window could not be set up");

  std::int64_t brought_back = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop->activate(own);
    if (!x11test::eventually([&] { return front_is(own); }, 30s)) return state.SkipWithError("the panel stayed behind");
    state.ResumeTiming();
    desktop_platform::ensure_external_app_active();
    state.PauseTiming();
    if (front_is(external->pid())) ++brought_back;
    state.ResumeTiming();
  }
  // The share of calls after which the user's application was in front on return.
  state.counters["in_front"] = benchmark::Counter(double(brought_back) / double(state.iterations()));
  desktop_platform::install(nullptr);
  desktop_platform::reset_for_testing();
}
BENCHMARK(BM_EnsureExternalAppActive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
