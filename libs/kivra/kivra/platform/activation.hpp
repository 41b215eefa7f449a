#pragma once
// The process's activation policy: a regular app has a taskbar entry for its windows; an
// accessory app's windows have none. Set on the main thread; the event loop reads it on the
// reopen path and the window host applies it to windows.

#include <cstdint>
#include <functional>

#include "kivra/gpu/process_state.hpp"

namespace kivra::platform {

enum class ActivationPolicy : std::uint8_t { regular, accessory };

// `set_activation_policy` (in kivra/gpu/process_state.hpp) is main thread only; elsewhere a
// programming fault.
ActivationPolicy activation_policy();

// X11 has no application activation: the app becomes active when one of its windows gains the
// focus after none had it. The handler that `set_activation_handler` (kivra/gpu/process_state.hpp)
// sets, the shell's activation handling, runs then, on the main thread; `note_window_focus` is told
// of every focus change of the app's windows by window id, and of a focused window that hides or
// goes (telling it twice changes nothing).
void note_window_focus(std::uint32_t window, bool focused);
// Whether one of the app's windows has the focus (main thread).
bool app_active();

// Whether the calling thread is the process's main thread.
bool on_main_thread();

}  // namespace kivra::platform
