#pragma once
// The tooling's part of App::run: reading the run options and the runs without the normal event
// loop. The app owns this interface so that it reaches no tooling code; the tooling implements it
// and installs it (kivra::tooling::install) before the app runs. Without it the app reads no
// options and always runs its windows normally.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/app/scene.hpp"
#include "kivra/frame/present_time.hpp"
#include "kivra/frame/surface_stats.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/popup_menus.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::runtime {
class RuntimeCore;
namespace action_tracker {
class ActionTracker;
}
}  // namespace kivra::runtime

namespace kivra::app {

class App;

// The frame trace of a window that runs in the event loop (`--trace`), on the wall clock: the
// tooling opens it, the window hands it each drawn frame. Dropping it prints its statistics and
// presentation summary.
class WindowTrace {
 public:
  virtual ~WindowTrace() = default;
  // One drawn frame: `number` is the surface's number for the texture it was drawn into (its
  // present time comes through the present log), `t_ms` the time since the trace's start.
  virtual void frame(runtime::RuntimeCore& runtime, std::optional<double> target_ms, std::optional<std::uint64_t> number,
                     bool continuous, double t_ms, double cpu_ms) = 0;
  // Waits (150 ms at most) for the present times still owed and writes every line.
  virtual void settle_presents() = 0;
};

// What a windowed trace starts from.
struct WindowTraceStart {
  std::filesystem::path path;
  bool all_elements = false;
  float width = 0.0F;
  float height = 0.0F;
  double hz = 60.0;
  float scale = 1.0F;
  std::shared_ptr<frame::present_time::Log> presents;  // none: no present times
  std::chrono::steady_clock::time_point start;
  frame::surface_stats::StatsHandle surface;
  std::function<std::string()> app_stats;
};

class ToolingRuns {
 public:
  virtual ~ToolingRuns() = default;
  // The options of `list` when given, else of the process arguments. A bad option ends the
  // process with status 2, help with 0.
  virtual windows::RunOptions options(const std::optional<std::vector<std::string>>& list, int argc,
                                      const char* const* argv) = 0;
  // The options of `list`; a bad option ends the process with status 2.
  virtual windows::RunOptions parse_from(std::span<const std::string> list) = 0;
  // The window runner for an app with several windows (or --desktop).
  virtual std::expected<void, std::string> headless_window(windows::SpecList specs, const windows::RunOptions& options,
                                                           bool accessory) = 0;
  // The headless run of the app's main window alone at the display's scale; it returns once the
  // run is complete.
  virtual void run_headless(App&& app, const windows::RunOptions& options, float scale) = 0;
  // Reports a bad option and ends the process with status 2.
  [[noreturn]] virtual void die(const std::string& message) = 0;
  // A window runtime's interaction tracker while interaction tracing is on, else none.
  virtual std::shared_ptr<runtime::action_tracker::ActionTracker> make_tracker() { return nullptr; }
  // The windowed loop's frame trace; none without the tooling's trace.
  virtual std::unique_ptr<WindowTrace> open_window_trace(const WindowTraceStart& /*start*/) { return nullptr; }
};

// Installs the tooling's runs (one for the process, kept for its life).
void install_tooling(ToolingRuns& runs);
ToolingRuns* installed_tooling();

// What makes the main window's pop-up menu windows: it registers their hosts with the loop and
// returns the presenter's platform call. The overlay layer installs it with the tooling
// (`install_popup_windows`, in kivra/gpu/process_state.hpp), since the app layer cannot name the
// overlay hosts.
using PopupWindows = popup_menu::PlatformShow (*)(std::vector<std::unique_ptr<window::AnyHost>>& late);
PopupWindows installed_popup_windows();

}  // namespace kivra::app
