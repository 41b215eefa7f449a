#pragma once

namespace tavrin {
// The process entry: runs a control subcommand, or loads the run modes' module and runs the mode;
// returns the exit status.
int main(int argc, char** argv);
}  // namespace tavrin
