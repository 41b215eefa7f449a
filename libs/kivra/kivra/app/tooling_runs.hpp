#pragma once
// The tooling's part of App::run: reading the run options and the runs without the normal event
// loop. The app owns this interface so that it reaches no tooling code; the tooling implements it
// and installs it (kivra::tooling::install) before the app runs. Without it the app reads no
// options and always runs its windows normally.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/app/scene.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/popup_menus.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::app {

class App;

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
