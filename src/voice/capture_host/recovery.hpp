#pragma once
// Captures the app left unfinished when it died: a recording cut off part-way (a movie and no
// manifest) or a finish cut off part-way (the recovery record "unfinished.json" still there). At
// the first start of the capture host each is rebuilt into a bundle from what it holds, marked
// interrupted with the reason, so that the listing shows it like any other.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>

#include "marvex_capture/transcribe.hpp"

namespace tavrin::capture_host {

// The manifest's "context" key that marks a rebuilt capture; its value is the reason.
inline constexpr const char* kInterruptedKey = "interrupted";
inline constexpr const char* kStoppedWhileRecording = "Tavrin stopped while the capture was recording";
inline constexpr const char* kStoppedWhileWriting = "Tavrin stopped while the capture was being written";

// Why the bundle folder needs rebuilding, or none: it has a readable manifest, or no material.
std::optional<std::string> interruption_of(const std::filesystem::path& bundle);

// What transcribes a rebuilt capture's kept "audio.wav" (none: its transcript says why it is
// missing), and how long an unavailable one is asked again.
struct RecoveryTranscriber {
  std::shared_ptr<marvex_capture::transcribe::Transcriber> transcriber;
  std::chrono::milliseconds wait_for_service{std::chrono::seconds(60)};
  std::chrono::milliseconds retry_every{std::chrono::seconds(1)};
};

// Rebuilds every interrupted capture of `folder`; how many were rebuilt.
std::size_t recover_interrupted(const std::filesystem::path& folder, const RecoveryTranscriber& transcriber = {});

}  // namespace tavrin::capture_host
