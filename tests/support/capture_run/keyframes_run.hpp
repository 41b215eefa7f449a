#pragma once
// `capture-run keyframes FIXTURE.json`: what finishing makes of a capture's candidate frames and
// input logs, printed as text.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "marvex_capture/model.hpp"

namespace capture_run {

// A fixture's capture after key-frame selection: the record as finishing fills it (without its
// creation time, video and audio) and the chosen key frames with their pictures.
struct ChosenFixture {
  marvex_capture::model::MarvexBundle bundle;
  std::vector<std::pair<marvex_capture::model::Keyframe, marvex_capture::model::RgbaFrame>> pairs;
};
// None, with the message printed, when the fixture cannot be read.
std::optional<ChosenFixture> choose_fixture(const std::filesystem::path& fixture);

// Prints the marks, the settled events, the key frames and the summary with and without the
// agent context; 0 on success, 1 when the fixture cannot be read.
int run_keyframes(const std::filesystem::path& fixture);

}  // namespace capture_run
