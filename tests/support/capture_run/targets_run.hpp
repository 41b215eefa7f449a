#pragma once
// `capture-run targets displays | windows | resolve window:ID | region:X,Y,W,H | point:X,Y`:
// what a capture may target on the desktop it runs on, one line of JSON each.

#include <string>
#include <vector>

namespace capture_run {

// 0 with the answer on standard output; 1 with the error on standard error ("the window
// closed"); 2 for a command line it cannot take.
int run_targets(const std::vector<std::string>& args);

}  // namespace capture_run
