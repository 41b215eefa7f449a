#pragma once
// The one place where a Kivra app enters the window library's event loop: the session check, the
// GPU prewarm, the loop's turns over the application handler, and the clean-up after it.

#include <cstdint>
#include <string>
#include <expected>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/module_error.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/timers.hpp"
#include "kivra/window/event_source.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/windows.hpp"

namespace kivra::window::event_loop {

enum class ErrorKind : std::uint8_t { no_session, build_failed };
using Error = base::ModuleError<ErrorKind>;

inline constexpr const char* kNoSession =
    "event loop: no window server session (no X display: DISPLAY is unset or unreachable)";

// Checks for a display, starts the GPU prewarm (unless `prewarm` is false: no window opens at
// once and none is to hold a GPU while hidden), builds the loop (the activation policy is
// accessory when `accessory`) and runs it with `Windows` over `build` until no host keeps the
// app alive. Without a display nothing is built. Main thread only.
std::expected<void, Error> run_configured(BuildStep build, windows::RunOptions config, bool accessory,
                                          bool prewarm = true);

// The loop's turns over an event source, with the main-thread timers on the given clock: each
// turn starts every host's iteration, delivers the waiting events, runs the due timers, steps
// the hosts and waits until the earlier of their deadline and the next timer.
void run_loop(EventSource& source, Windows& handler, platform::MainTimers& timers, const base::Clock& clock);

// Why the last loop that ran ended, as its host said when it ended it (a quit the app asked for,
// no window left to keep the app running); empty before any loop ended. Main thread only.
std::string last_exit_reason();
// Notes why a host let go of the app where it could not end the loop itself (outside a loop
// callback): the loop's end that follows reports this reason. The first noted one holds.
void note_exit_reason(std::string_view why);

// What `run_configured` runs once the loop has returned, before its own clean-up: the tooling's
// trace finish. The loop owns this process-wide slot (`install_after_loop`, in
// kivra/gpu/process_state.hpp) so that it reaches no tooling code; the tooling installs it, and
// without it nothing runs there.
using AfterLoop = void (*)();

// The app's event filter (`set_event_filter`, in kivra/gpu/process_state.hpp): sees each window
// event before the loop dispatches it and swallows it by answering true (an app that records a
// shortcut takes the keys before its windows do). Main thread only; none removes it.
using EventFilter = std::function<bool(WindowId window, const WindowEvent& event)>;

}  // namespace kivra::window::event_loop
