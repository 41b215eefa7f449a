#include "kivra/tooling/install.hpp"

#include <chrono>
#include <memory>

#include "base/json_value.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/frame_trace.hpp"
#include "kivra/tooling/gate.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/reads.hpp"
#include "kivra/tooling/headless.hpp"
#include "kivra/tooling/phase_timing.hpp"
#include "kivra/tooling/script.hpp"
#include "kivra/overlay_host/popup_window.hpp"
#include "kivra/tooling/windows.hpp"
#include "kivra/window/event_loop.hpp"
#include "kivra/window/sdl_events.hpp"

namespace kivra::tooling {

namespace {

// The windowed loop's trace over the tooling's frame trace.
class WallTrace final : public app::WindowTrace {
 public:
  explicit WallTrace(trace::Trace trace) : trace_(std::move(trace)) {}
  void frame(runtime::RuntimeCore& runtime, std::optional<double> target_ms, std::optional<std::uint64_t> number,
             bool continuous, double t_ms, double cpu_ms) override {
    trace_.frame(*reads::of(runtime), trace::FrameInfo{target_ms, number, continuous}, t_ms, cpu_ms);
  }
  void settle_presents() override { trace_.settle_presents(std::chrono::milliseconds(150)); }

 private:
  trace::Trace trace_;
};

class Runs final : public app::ToolingRuns {
 public:
  windows::RunOptions options(const std::optional<std::vector<std::string>>& list, int argc,
                              const char* const* argv) override {
    return list ? args::Args::parse_from(*list) : args::Args::parse(argc, argv);
  }

  windows::RunOptions parse_from(std::span<const std::string> list) override { return args::Args::parse_from(list); }

  // The app layer's interface, which can't name the tooling's error; this run never returns one.
  std::expected<void, std::string> headless_window(windows::SpecList specs, const windows::RunOptions& options,
                                                   bool accessory) override {
    // Listing scenes is a question about one window; the desktop run shows them all.
    if (options.desktop && options.list_scenes) args::die("--list-scenes lists one window's scenes; drop --desktop");
    const auto script = read_script(options);
    tooling::headless_window(std::move(specs), desktop(options, script ? &*script : nullptr), options, accessory);
    return {};
  }

  void run_headless(app::App&& app, const windows::RunOptions& options, float scale) override {
    headless::run(std::move(app), options, scale);
  }

  [[noreturn]] void die(const std::string& message) override { args::die(message); }

  // The gate decides once; a window run decides it as a window, not headless.
  std::shared_ptr<runtime::action_tracker::ActionTracker> make_tracker() override {
    const std::uint8_t state = interaction::gate::STATE.load(std::memory_order_acquire);
    if (state == 1 || (state == 0 && !interaction::gate::decide(false))) return nullptr;
    return std::make_shared<interaction::Tracker>();
  }

  std::unique_ptr<app::WindowTrace> open_window_trace(const app::WindowTraceStart& start) override {
    trace::Trace trace = trace::Trace::open_clock(start.path, "wall", start.width, start.height, start.hz, start.scale);
    trace.all_elements = start.all_elements;
    if (start.presents) trace.record_presents(start.presents, start.start);
    if (start.surface) trace.record_surface(start.surface, start.app_stats);
    return std::make_unique<WallTrace>(std::move(trace));
  }
};

}  // namespace

void install() {
  // The frame budget and the interaction trace time the windows' commits.
  install_phase_timing();
  window::event_loop::install_after_loop(finish_trace);
  static Runs runs;
  app::install_tooling(runs);
  app::install_popup_windows([](std::vector<std::unique_ptr<window::AnyHost>>& late) {
    return popup_menu::x11::make_menu_windows(late, [] { return static_cast<float>(window::display_scale()); });
  });
}

}  // namespace kivra::tooling
