// The screenshot picker's CPU time in the running app: `tavrin app --hidden`, signed in, on a
// 1280 × 800 Xvfb screen (on a machine without a GPU the picker draws through the software
// Vulkan renderer). Each iteration opens the picker with `tavrin screenshot --pick`, waits for it
// to show and for the app to go quiet, holds it with the pointer still, then drags out an area,
// which saves it and closes the picker. Counters: the app's CPU seconds (user and system) for the
// show until quiet, for each second it shows with the pointer still, and for the pick until quiet
// again. Run it from a release build (the bench preset).
//   screenshot_picker_bench --benchmark_filter=BM_ScreenshotPickerShow

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app_data.hpp"
#include "proc_cpu.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPicker = "Tavrin screenshot picker";

struct App {
  support::TempDir data;
  std::optional<support::Child> child;

  support::Outcome run(std::vector<std::string> args) const { return support::run(bench::app_launch(data.path(), std::move(args))); }
  double cpu_ms() const { return bench::stat_cpu_ms("/proc/" + std::to_string(child->pid()) + "/stat").value_or(0); }
  // The CPU time when the app has been quiet (under 20 ms of CPU in 250 ms) twice in a row, or
  // after 20 s.
  double cpu_when_quiet() const {
    double last = cpu_ms();
    int quiet = 0;
    for (int i = 0; i < 80 && quiet < 2; ++i) {
      std::this_thread::sleep_for(250ms);
      const double now = cpu_ms();
      quiet = now - last < 20 ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }
};

void BM_ScreenshotPickerShow(benchmark::State& state) {
  x11test::Xvfb display({"-screen", "0", "1280x800x24"});
  if (!display.ok()) return state.SkipWithError(display.why().c_str());
  App app;
  bench::make_run_folder(app.data.path());
  bench::write_signed_in_account(app.data.path());
  support::write_file(app.data / "settings.json", R"({"language_detection": false})");
  support::write_file(app.data / "onboarding-complete", "");
  app.child.emplace(bench::app_launch(app.data.path(), {"app", "--hidden"}));
  if (!support::eventually([&] { return fs::exists(app.data / "local-api.json") &&
                                        support::read_file(app.data / "logs" / "process.log").find("desktop event loop running") != std::string::npos; },
                           60s))
    return state.SkipWithError("the app did not start");
  if (app.run({"settings", "set", "labs.screenshots", "on"}).status != 0 ||
      app.run({"settings", "set", "screenshots.folder", (app.data / "shots").string()}).status != 0)
    return state.SkipWithError("could not turn screenshots on");
  (void)app.cpu_when_quiet();

  double show_ms = 0, still_ms = 0, pick_ms = 0, still_s = 0;
  int shows = 0;
  for (auto _ : state) {
    x11test::run({"xdotool", "mousemove", "640", "400"});
    (void)app.cpu_when_quiet();
    const double before = app.cpu_ms();
    if (app.run({"screenshot", "--pick"}).status != 0) return state.SkipWithError("the picker did not open");
    if (!support::eventually([] { return !x11test::visible_window(kPicker).empty(); }, 30s))
      return state.SkipWithError("the picker did not show");
    const double shown = app.cpu_when_quiet();
    const auto still_from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double still = app.cpu_ms();
    still_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - still_from).count();
    x11test::run({"xdotool", "mousemove", "100", "100", "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mousemove",
                  "200", "160", "sleep", "0.15", "mousemove", "300", "220", "sleep", "0.15", "mouseup", "1"});
    if (!support::eventually([] { return x11test::visible_window(kPicker).empty(); }, 30s))
      return state.SkipWithError("the pick did not close the picker");
    const double picked = app.cpu_when_quiet();
    show_ms += shown - before;
    still_ms += still - shown;
    pick_ms += picked - still;
    ++shows;
  }
  if (shows > 0) {
    state.counters["cpu_s_per_show"] = show_ms / 1000 / shows;
    state.counters["cpu_s_per_still_second"] = still_ms / 1000 / still_s;
    state.counters["cpu_s_per_pick"] = pick_ms / 1000 / shows;
  }
  app.child->signal(SIGTERM);
  (void)app.child->wait(30s);
}
BENCHMARK(BM_ScreenshotPickerShow)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
