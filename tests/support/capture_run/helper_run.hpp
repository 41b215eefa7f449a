#pragma once
// `capture-run helper permissions|probe MOVIE|frames MOVIE (--every MS | --at MS,MS…) [--max-edge N]`:
// the app's marvex-helper runner alone, its answer printed as one line of JSON.

#include <string>
#include <vector>

namespace capture_run {

// 0 with the runner's answer on standard output; 1 with its error on standard error; 2 for a
// command line the runner cannot take.
int run_helper(const std::vector<std::string>& args);

}  // namespace capture_run
