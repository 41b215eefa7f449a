#pragma once

namespace tavrin {
// The process entry: runs a control subcommand, or loads the run modes' module and runs the mode;
// returns the exit status.
int main(int argc, char** argv);

// Runs what the entry leaves to the run modes (a mode, or a control subcommand that needs more
// than the executable links) and returns the exit status: from the module that
// entry/load_modes.cpp loads, or, where the modes are linked into the executable, through
// modes/module.cpp.
int run_in_modes(int argc, char** argv);
}  // namespace tavrin
