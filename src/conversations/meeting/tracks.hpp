#pragma once
// The meeting's two track files, "system.wav" and "microphone.wav": 16-bit mono PCM at each
// source's first rate, kept aligned with real time by padding a source's pauses of a second or
// more with silence (each padded gap is recorded in the track's manifest record).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/fd.hpp"
#include "base/report.hpp"
#include "base/wav.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting {

struct AudioChunk {
  MeetingSource source = MeetingSource::system;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;
  std::optional<std::int64_t> pts_us;
  std::uint64_t arrival_us = 0;
  std::uint64_t start_position = 0;  // the frame it was written at, set by the writer
};

// A 16-bit mono PCM WAV written through a buffer of at most a second; each time the buffer is
// written out the header's sizes are brought up to date, and `finish` completes them.
class WavWriter {
 public:
  // Creates (0600 in the open call) or truncates `path`.
  static base::Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t rate);
  base::Result<void> write(std::int16_t sample);
  base::Result<void> write_zeros(std::uint64_t count);
  // Completes the header and flushes; the file is then synced by `finish_track`.
  base::Result<void> finish();
  std::uint64_t frames() const { return frames_; }

 private:
  WavWriter(std::filesystem::path path, base::wav::Writer writer, std::uint32_t rate)
      : path_(std::move(path)), writer_(std::move(writer)), rate_(rate) {}
  base::Result<void> flush();
  std::filesystem::path path_;
  base::wav::Writer writer_;
  std::uint32_t rate_;
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> buffer_;
};

// Where the writer hands every chunk on, with its position (the live preview).
using ChunkFeed = std::function<void(const AudioChunk&)>;

// Writes both tracks from `chunks` until every sender has gone; returns the system track's
// record first, the microphone's second.
base::Result<std::pair<TrackManifest, TrackManifest>> write_tracks(const std::filesystem::path& folder,
                                                                   base::Receiver<AudioChunk>& chunks,
                                                                   const ChunkFeed& feed = {});
// Finishes the file of a writer, or writes an empty 16 kHz track without one, and syncs it.
base::Result<void> finish_track(const std::filesystem::path& path, std::optional<WavWriter>& writer);
base::Result<void> write_empty_track(const std::filesystem::path& path);

}  // namespace tavrin::meeting
