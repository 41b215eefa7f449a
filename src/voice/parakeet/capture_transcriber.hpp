#pragma once
// The app's transcriber for a capture's narration: the capture library's interface over
// `transcribe_recorded`, answering in the bundle's transcript shape (source and model "tavrin",
// the words timed from the audio's start, no segments: the library derives them).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "marvex_capture/transcribe.hpp"
#include "parakeet/cloud_transcriber.hpp"

namespace tavrin::parakeet {

class CloudTranscriber final : public marvex_capture::transcribe::Transcriber {
 public:
  // The process's own scheduler, settings and quitting flag.
  CloudTranscriber();
  explicit CloudTranscriber(CloudEnvironment env) : env_(std::move(env)) {}

  base::Result<std::optional<marvex_capture::transcribe::TranscriptData>> transcribe_audio(
      const marvex_capture::audio::RecordedAudio& audio) override;
  // Reads the whole bundle-format WAV at `path`; `reserved` is not read.
  base::Result<std::optional<marvex_capture::transcribe::TranscriptData>> transcribe_file(
      const std::filesystem::path& path, std::uint64_t reserved) override;

 private:
  CloudEnvironment env_;
};

}  // namespace tavrin::parakeet
