#pragma once

#include "control/cli/cli.hpp"

namespace tavrin::control::cli {

// Runs one control subcommand and returns its exit code: 0 done, 1 refused or failed, 2 usage,
// 3 the app isn't running. Never called with a run mode.
int dispatch(Command command);

}  // namespace tavrin::control::cli
