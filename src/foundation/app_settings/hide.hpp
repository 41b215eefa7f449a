#pragma once
// Hiding the app, as the system's Hide command does: only the main thread may touch the windows.

#include <functional>

namespace tavrin::app_settings {

// Hides the app through `hider` (what hiding does, which the window layer that calls this hands
// over) when called on the main thread; elsewhere only warns. With no hider there is nothing to
// hide.
void hide_app(const std::function<void()>& hider);

// Whether the caller runs on the process's main thread (on Linux the thread whose id is the pid).
bool on_main_thread();

}  // namespace tavrin::app_settings
