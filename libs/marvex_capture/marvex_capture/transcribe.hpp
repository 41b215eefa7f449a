#pragma once
// A capture's narration handed to the app's transcriber and brought into the bundle's shape:
// times on the capture clock and sentence segments whenever there are words. A transcription
// never fails a capture; every failure becomes a transcript that says why it is missing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/report.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::audio {
class RecordedAudio;
}

namespace marvex_capture::transcribe {

using model::MissingTranscript;
using model::TranscriptData;
using model::TranscriptSegment;
using model::WordTiming;

// Implemented by the app; called from the finishing pipeline's transcription thread. An empty
// optional means the app's speech recognition is not available.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Times in milliseconds from the audio's first sample.
  virtual base::Result<std::optional<TranscriptData>> transcribe_audio(const audio::RecordedAudio& audio) = 0;
  // `path` is a bundle-format WAV; times from its start. The library passes 0 as `reserved`.
  virtual base::Result<std::optional<TranscriptData>> transcribe_file(const std::filesystem::path& path,
                                                                      std::uint64_t reserved) = 0;
};

// The transcript of a failure: source "offline", nothing heard, and why.
TranscriptData missing_transcript(std::string reason);

TranscriptData transcribe_with(const std::optional<std::filesystem::path>& audio_path,
                               const audio::RecordedAudio* audio, Transcriber& transcriber);
// What a bundle records when it is finished without a transcriber.
TranscriptData not_transcribed(const std::optional<std::filesystem::path>& audio_path, const audio::RecordedAudio* audio);
// Shifts every time by `offset_ms` (saturating) and adds segments when there are words only.
TranscriptData normalize_transcript(TranscriptData data, std::uint64_t offset_ms);
// Splits at words ending a sentence (. ! ? ; :, closing quotes and brackets passed over).
std::vector<TranscriptSegment> segments_from_words(std::span<const WordTiming> words);

}  // namespace marvex_capture::transcribe
