#pragma once
// The tooling's handling of an app's window specifications: flattening them, checking their
// keys, listing and choosing them, and the runs that take the chosen one.

#include <functional>
#include <string>

#include "kivra/app/scene.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/desktop.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::tooling {

// The window specifications' own checks, which the event loop runs too.
using windows::check_window_keys;
using windows::flatten_specs;

// The seconds KIVRA_HEADLESS_WAIT asks a run to wait first: a finite number from 0 to a day,
// else none.
double headless_wait_seconds(const char* value);

// The runs a window list can end in. The defaults are the real ones; tests record what ran.
struct WindowModes {
  // The event loop with the one window.
  std::function<void(std::unique_ptr<windows::AnyWindowSpec>, const windows::RunOptions&, bool accessory)> event_loop;
  // The composed desktop run of the whole list, the chosen window's index given.
  std::function<void(windows::SpecList, std::size_t chosen, const windows::RunOptions&, bool accessory)> desktop;
  // The chosen window's headless run at the primary display's scale.
  std::function<void(windows::AnyWindowSpec&, const windows::RunOptions&, float scale)> headless;
};
WindowModes real_window_modes();

// The tooling's window runner for an app with several windows, or with --desktop: checks the
// keys, lists them for --list-windows, else chooses the window --window names (the first without
// it) and runs it. Refusals end the process through `args::die`.
void headless_window(windows::SpecList specs, const desktop::displays::VirtualDesktop& desk,
                     const windows::RunOptions& options, bool accessory, const WindowModes& modes = real_window_modes());

// Asks the tooling's trace worker to finish. There is no trace worker in this build yet.
void finish_trace();

}  // namespace kivra::tooling
