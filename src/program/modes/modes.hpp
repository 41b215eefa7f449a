#pragma once
// The run modes (`app`, `listen`, `service` and the window's tooling), which the executable
// loads in a module of their own (program/modes/module.cpp).

namespace tavrin::modes {

// Reads the command line, which names a run mode or none, runs the mode and returns the exit
// status.
int main(int argc, char** argv);

}  // namespace tavrin::modes
