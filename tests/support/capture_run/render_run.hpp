#pragma once
// `capture-run render FIXTURE.json FOLDER`: a fixture's capture drawn and written as a bundle, the
// way finishing draws and writes one.

#include <filesystem>

namespace capture_run {

// Annotates the chosen key frames, draws the contact sheet and the number badges, and writes the
// pictures, the summary and the manifest into `folder`; prints one line per file. 0 on success,
// 1 when the fixture cannot be read or a file cannot be written.
int run_render(const std::filesystem::path& fixture, const std::filesystem::path& folder);

}  // namespace capture_run
