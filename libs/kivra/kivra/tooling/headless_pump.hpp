#pragma once
// The app pump of the tooling's headless run: where the work that other threads queued through
// the app handle reaches the window's runtime between the run's frames.

#include "kivra/app/app_handle.hpp"
#include "kivra/app/menu_sync.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/service.hpp"
#include "kivra/tooling/desktop.hpp"

namespace kivra::tooling::headless {

// Drains the shortcut guard, takes the queue and the requests under one lock, runs the closures
// (the menu model synchronised before them and after each), runs the queued looks, and moves the
// runtime's window origin to a requested position (desktop pixels, through `to_points`). Every
// other request is handed back to the run.
app::AppRequests pump_headless(shortcuts::service::Guard* guard, const app::AppHandle& app, native_menu::MenuSync* menu,
                               const desktop::displays::VirtualDesktop& desk, runtime::RuntimeCore& runtime);

}  // namespace kivra::tooling::headless
