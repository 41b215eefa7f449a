#pragma once
// `capture-run keyframes FIXTURE.json`: what finishing makes of a capture's candidate frames and
// input logs, printed as text.

#include <filesystem>

namespace capture_run {

// Prints the marks, the settled events, the key frames and the summary with and without the
// agent context; 0 on success, 1 when the fixture cannot be read.
int run_keyframes(const std::filesystem::path& fixture);

}  // namespace capture_run
