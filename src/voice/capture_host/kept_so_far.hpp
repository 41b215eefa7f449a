#pragma once
// What a recording capture keeps on disk as it goes, so that a capture cut off by the app's
// death is rebuilt with its narration and its ink: the microphone track as "audio.wav" beside the
// movie (a 16 kHz WAV whose header is brought up to date with every write), and the finished
// ink strokes as "ink.json". The finish replaces "audio.wav" with the whole track and removes the
// ink log once the manifest holds the strokes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/wav.hpp"
#include "capture_host/sink/sink.hpp"
#include "marvex_capture/model.hpp"

namespace tavrin::capture_host {

inline constexpr const char* kInkLog = "ink.json";

class KeptSoFar {
 public:
  explicit KeptSoFar(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

  // Writes the track's samples not yet on disk, after silence from the capture's start to its
  // first sample. A failure is logged once and the narration is no longer kept.
  void narration(const sink::MicrophoneTrack& track);
  // Replaces the ink log when the finished strokes changed.
  void ink(const std::vector<marvex_capture::model::Stroke>& strokes);
  // Closes "audio.wav" with its final sizes, before the finish writes it anew.
  void close();

 private:
  std::filesystem::path bundle_;
  std::optional<base::wav::Writer> audio_;
  bool audio_failed_ = false;
  std::size_t samples_written_ = 0;
  std::size_t strokes_written_ = 0;
};

// Removes the ink log once a finish wrote the strokes into the manifest.
void remove_ink_log(const std::filesystem::path& bundle);
// The strokes of a capture's ink log, none when it has none or it cannot be read.
std::vector<marvex_capture::model::Stroke> read_ink_log(const std::filesystem::path& bundle);

}  // namespace tavrin::capture_host
