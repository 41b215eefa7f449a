// What a screen capture leaves behind in the app: `tavrin app --hidden` on a 1280 × 800 Xvfb
// screen records CAPTURE_MEMORY_COUNT captures (5 by default) of 5 s each through `tavrin annotate`,
// each written into its bundle by the capture library, and after each one (once it is written, its
// memory given back and the capsule hidden) the app's anonymous resident memory is read from
// /proc. Counters: that memory before the first capture, after it, after the last, and the growth
// per capture between the first and the last.
// Run it from a release build (the bench preset).
//   capture_memory_bench --benchmark_filter=BM_CaptureMemory

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app_data.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int capture_count() {
  const char* text = std::getenv("CAPTURE_MEMORY_COUNT");
  return text && std::atoi(text) > 1 ? std::atoi(text) : 5;
}

struct App {
  support::TempDir data;
  std::optional<support::Child> child;

  support::Launch launch(std::vector<std::string> args) const {
    support::Launch l = bench::app_launch(data.path(), std::move(args));
    l.env["SPDLOG_LEVEL"] = "tavrin=info,tavrin::capture_host=debug";
    l.env["TAVRIN_AUDIO_FIXTURE"] = (data / "tone.wav").string();
    l.timeout = 2min;
    return l;
  }
  support::Outcome run(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  std::string log() const { return support::read_file(data / "logs" / "process.log"); }
  double rss_anon_kb() const {
    const auto status = support::read_file(fs::path("/proc") / std::to_string(child->pid()) / "status");
    const auto at = status.find("RssAnon:");
    return at == std::string::npos ? 0 : std::stod(status.substr(at + 8));
  }
};

// Starts a capture, stops it after 5 s and waits until its memory has been given back and the
// capsule has hidden.
bool capture_once(const App& app) {
  if (!support::eventually([&] { return app.run({"annotate", "start"}).status == 0; }, 60s)) return false;
  std::this_thread::sleep_for(5s);
  const auto stopped = app.run({"annotate", "stop", "--json"});
  const auto at = stopped.out.find("\"bundle\": \"");
  if (stopped.status != 0 || at == std::string::npos) return false;
  const auto bundle = stopped.out.substr(at + 11, stopped.out.find('"', at + 11) - at - 11);
  if (!support::eventually(
          [&] { return app.log().find("gave back the memory of the settled captures bundle=\"" + bundle) != std::string::npos; },
          180s))
    return false;
  // The capsule shows the outcome for a while; once it has hidden it gives its own memory back.
  const bool hid = support::eventually(
      [] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin capture$"}) != 0; }, 120s);
  std::this_thread::sleep_for(1s);
  return hid;
}

void BM_CaptureMemory(benchmark::State& state) {
  x11test::Xvfb display({"-screen", "0", "1280x800x24"});
  if (!display.ok()) {
    state.SkipWithError(display.why().c_str());
    return;
  }
  for (auto _ : state) {
    App app;
    fs::create_directories(app.data / "run");
    fs::permissions(app.data / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(app.data / "settings.json", R"({"language_detection": false})");
    support::write_file(app.data / "onboarding-complete", "");
    // Signed in, the app needs no local model to take requests; the microphone is a tone.
    bench::write_signed_in_account(app.data.path());
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (app.data / "tone.wav").string(), "synth", "30", "sine", "440"};
    if (support::run(sox).status != 0) {
      state.SkipWithError("sox could not write the microphone's tone");
      return;
    }
    app.child.emplace(app.launch({"app", "--hidden"}));
    if (!support::eventually([&] { return app.log().find("desktop event loop running") != std::string::npos; }, 60s)) {
      state.SkipWithError("the app did not start");
      return;
    }
    (void)app.run({"settings", "set", "capture.folder", (app.data / "captures").string()});
    (void)app.run({"settings", "set", "capture.enabled", "true"});
    // Start-up settles first: without a tray the window opens and draws its first frames.
    std::this_thread::sleep_for(10s);
    const double before = app.rss_anon_kb();
    double first = 0, last = 0;
    for (int i = 0; i < capture_count(); ++i) {
      if (!capture_once(app)) {
        state.SkipWithError("a capture was not written");
        return;
      }
      (i == 0 ? first : last) = app.rss_anon_kb();
    }
    state.counters["rss_anon_before_mb"] = before / 1024;
    state.counters["rss_anon_first_mb"] = first / 1024;
    state.counters["rss_anon_last_mb"] = last / 1024;
    state.counters["mb_per_capture"] = (last - first) / 1024 / (capture_count() - 1);
    app.child->signal(SIGTERM);
    (void)app.child->wait(30s);
  }
}
BENCHMARK(BM_CaptureMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
