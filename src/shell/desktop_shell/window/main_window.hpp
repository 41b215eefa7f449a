#pragma once
// The main window as control commands reach it (`AppWindow`): the Kivra app's window, shown,
// hidden and told through its app handle.

#include <memory>

#include "desktop_shell/control/command_context.hpp"
#include "kivra/app/app_handle.hpp"

namespace tavrin::desktop_shell::inline window {

// `installed`: the window got its playground at start (the Labs playground on, KIVRA_PLAYGROUND
// not "0"); a story request names a story of that playground.
std::shared_ptr<AppWindow> kivra_main_window(kivra::app::AppHandle handle, bool installed);

}  // namespace tavrin::desktop_shell::window
