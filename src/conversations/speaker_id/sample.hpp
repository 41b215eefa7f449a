#pragma once
// Adding a saved speaker from a recording of that one person speaking.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::speaker_id::sample {

struct AddedSpeaker {
  std::string name;
  bool several_voices = false;  // the recording held more than one voice; the main one was kept
};

// Computes a voiceprint from the recording and saves it under the name in the data folder.
// Saved speakers are not in this build yet: every call says so.
base::Result<AddedSpeaker> add_from_recording(const std::filesystem::path& data, std::string_view name,
                                              const std::filesystem::path& recording);

}  // namespace tavrin::speaker_id::sample
