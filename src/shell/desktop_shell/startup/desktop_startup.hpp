#pragma once
// The desktop app's start-up: on the main thread it loads what the app needs, starts the workers
// and the channels between them, builds the Kivra app with its main window (windowless until the
// window host exists), registers the one orderly shutdown and runs the event loop.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/report.hpp"

namespace tavrin::desktop_shell::inline startup {

// How the app presents itself at launch: 0 the window opens, 1 and 2 it starts closed.
struct LaunchPresentation {
  int code = 0;
  bool delayed_setup = true;
};
// A settings notice opens the window as code 0; else 2 when hidden; else, with onboarding
// complete and setup ready, 2 minus `show_dock_icon`; else 0.
LaunchPresentation launch_presentation(bool settings_notice, bool hidden, bool onboarding_complete, bool setup_ready,
                                       bool show_dock_icon);

// Starts the desktop app and runs its event loop. It normally ends the process through the exit
// path; it returns only with an error, before the event loop starts. Main thread only. `link`
// is opened in the window as the first link the platform hands the app.
base::Result<void> desktop_startup(std::shared_ptr<std::atomic<bool>> stop, const std::filesystem::path& event_log,
                                   std::optional<std::string> device, bool hidden,
                                   std::optional<std::string> link = std::nullopt);

}  // namespace tavrin::desktop_shell::startup
