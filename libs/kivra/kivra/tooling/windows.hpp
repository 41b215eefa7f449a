#pragma once
// The tooling's handling of an app's window specifications: flattening them, checking their
// keys, and the runners that take them without the normal event loop.

#include <expected>
#include <optional>
#include <string>

#include "kivra/app/scene.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::tooling {

// The window specifications' own checks, which the event loop runs too.
using windows::check_window_keys;
using windows::flatten_specs;

struct HeadlessWindow {
  std::string key;
  app::SizePoints size_points;
  bool transparent = false;
};

// The headless runner of one window. This build has no offscreen renderer yet: it announces the
// window it would render on standard output ("kivra-headless {json}") and reports on standard
// error that nothing was drawn; it reports its own failures and the run counts as done.
void run_headless(const HeadlessWindow& window, const windows::RunOptions& options);

// The tooling's window runner for an app with several windows: lists them for --list-windows,
// else selects the one --window names (the first without it) and runs it headless.
struct WindowRunnerError {
  std::string message;
};
std::expected<void, WindowRunnerError> headless_window(windows::SpecList specs, const windows::RunOptions& options,
                                                       bool accessory);

// Asks the tooling's trace worker to finish. There is no trace worker in this build yet.
void finish_trace();

}  // namespace kivra::tooling
