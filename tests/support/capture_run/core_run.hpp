#pragma once
// `capture-run core …`: a recording of the X display straight through the recording engine, with
// the parts that no capture of the app asks for: the system audio file, the external microphone
// WAV, native clicks with the input log and cursor document, and sampled frames.

#include <string>
#include <vector>

namespace capture_run {

// The arguments after "core"; 0 when the recording finished without problems, 1 on an error or a
// problem, 2 on a usage error.
int run_core(const std::vector<std::string>& args);

}  // namespace capture_run
