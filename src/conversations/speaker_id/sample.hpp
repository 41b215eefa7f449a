#pragma once
// Adding a saved speaker from a recording of that one person speaking: the file is checked here,
// its voiceprint comes from the cloud service, and the voice the recording is about goes into the
// speaker library.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "speaker_id/library.hpp"
#include "tavrin/recognition/recognition.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::speaker_id::sample {

// The largest recording sent: 500 MiB, "500" MB in the message.
inline constexpr std::uint64_t MOST_RECORDING_BYTES = 524'288'000;

// What the service answered for a voice sample: the print of each diarized voice it could make one
// for, under the model that made them, and the words it recognised per voice.
struct VoiceAnswer {
  std::string model_version;
  std::map<std::string, library::Print> prints;
  std::map<std::string, std::uint64_t> words_per_speaker;
};
// The service's voice-sample request: the file from where `fd` stands, its kind, the progress
// handle. The app hands in the cloud service's (whose prints the meeting roster reads); tests
// script an answer.
using VoiceUpload = std::function<base::Result<VoiceAnswer>(int fd, const ::tavrin::tavrin::speech::FileKind& kind,
                                                            const ::tavrin::tavrin::recognition::ProgressHandle& handle)>;

// The media type sent for the recording's extension (ASCII letters compared without case), or
// none when the extension is not one of a recording.
std::optional<std::string_view> media_type(const std::filesystem::path& recording);

struct AddedSpeaker {
  library::SavedSpeaker speaker;
  std::size_t voices = 0;  // how many voices the service told apart in the recording
};

// Checks the recording (kind, size), asks the service for its voiceprints, and adds or updates
// the saved speaker of this recording's bytes (the same file under another path or name updates
// the same speaker) in the library of `data`. Nothing is sent before the local checks passed,
// the library's limit among them. Blocks until the service answered.
base::Result<AddedSpeaker> add_from_recording(const std::filesystem::path& data, std::string_view name,
                                              const std::filesystem::path& recording,
                                              const ::tavrin::tavrin::recognition::ProgressHandle& handle,
                                              const VoiceUpload& upload);

}  // namespace tavrin::speaker_id::sample
