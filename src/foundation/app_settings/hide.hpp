#pragma once
// Hiding the app, as the system's Hide command does: only the main thread may touch the windows.

#include <functional>

namespace tavrin::app_settings {

// Hides the app when called on the main thread; elsewhere only warns.
void hide_app();

// What hiding does, set by the window layer; with none (no window on this build) there is
// nothing to hide.
void set_hider(std::function<void()> hider);

// Whether the caller runs on the process's main thread (on Linux the thread whose id is the pid).
bool on_main_thread();

}  // namespace tavrin::app_settings
