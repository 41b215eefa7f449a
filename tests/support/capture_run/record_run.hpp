#pragma once
// `capture-run record …`: a capture driven through the engine as the app's capture host drives
// it, against a scripted desktop (record_run.cpp says what it reads and prints).

#include <string>
#include <vector>

namespace capture_run {

// The arguments after "record"; 0 on a sealed or cancelled capture, 1 on an error, 2 on a usage
// error.
int run_record(const std::vector<std::string>& args);

}  // namespace capture_run
