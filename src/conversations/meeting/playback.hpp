#pragma once
// Playing a recorded meeting: both tracks mixed on the default output, aligned on the meeting's
// timeline. One "meeting-playback" thread per process owns the output and takes play commands;
// callers only change the activity store and send commands, so they never wait for audio. Every
// play, pause and stop raises the store's generation, and a source of another generation fades
// out within 8 ms and ends.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "base/wav.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting::playback {

// What one playback's sources share.
struct PlaybackProgress {
  std::shared_ptr<std::atomic<std::uint64_t>> position;  // milliseconds on the meeting's timeline
  std::atomic<int> active{0};                            // sources that have not ended
  std::atomic<bool> started{false};                      // every source was handed to the output
};

struct PlayTrack {
  std::filesystem::path path;
  std::uint64_t offset_ms = 0;  // where the track starts on the meeting's timeline
};

// A WAV file open for reading through a buffer of 4096 samples, positioned at its first sample.
class WavReader {
 public:
  static base::Result<WavReader> open(const std::filesystem::path& path);
  WavReader(WavReader&&) noexcept;
  WavReader& operator=(WavReader&&) noexcept;
  ~WavReader();

  std::uint16_t channels() const { return reader_->channels(); }
  std::uint32_t sample_rate() const { return reader_->sample_rate(); }
  std::uint16_t bits() const { return reader_->bits(); }
  bool is_float() const { return reader_->is_float(); }
  // Over all channels: the header's count, or all there is of a file whose header was never
  // finished.
  std::uint64_t sample_count() const { return samples_; }
  base::Result<void> seek_frame(std::uint64_t frame);
  // The next sample as a float (integers ÷ 32767), none at the end or on a short read.
  std::optional<float> next();

 private:
  explicit WavReader(base::wav::Reader reader);
  std::optional<base::wav::Reader> reader_;
  std::uint64_t samples_ = 0;
  std::uint64_t read_ = 0;
  std::vector<float> buffer_;
  std::size_t at_ = 0;
};
base::Result<WavReader> open_wav(const std::filesystem::path& path);

// One track as a mono source at its own rate: silence until the track begins, an 8 ms fade in,
// position reports while current, an 8 ms fade out once the generation moved on.
class TrackSource {
 public:
  TrackSource(WavReader reader, std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter,
              std::uint64_t generation, std::shared_ptr<PlaybackProgress> progress, std::uint64_t start_ms,
              std::uint64_t lead_in);
  TrackSource(TrackSource&&) noexcept;
  TrackSource& operator=(TrackSource&&) = delete;
  ~TrackSource();
  std::optional<float> next();
  std::uint32_t rate() const { return rate_; }
  bool ended() const { return ended_; }
  float step() const { return step_; }

 private:
  std::optional<float> read_sample();
  void end();
  WavReader reader_;
  std::shared_ptr<const std::atomic<std::uint64_t>> counter_;
  std::uint64_t generation_;
  std::shared_ptr<PlaybackProgress> progress_;
  std::uint64_t start_ms_;
  std::uint64_t lead_in_;
  std::uint64_t produced_ = 0;
  std::uint32_t rate_;
  float gain_ = 0.0f;
  float step_;
  bool ended_ = false;
};

// Opens `track` for a playback from `position_ms`; none when it has nothing left there or cannot
// be played (logged: "could not play a meeting track").
std::optional<TrackSource> open_track(const PlayTrack& track, std::uint64_t position_ms, std::uint64_t generation,
                                      std::shared_ptr<PlaybackProgress> progress,
                                      std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter);

// The tracks with samples whose file is a regular file, system first.
std::vector<const TrackManifest*> playable_tracks(const MeetingManifest& manifest, const std::filesystem::path& folder);

// The audio output the player opens: mono float frames at `rate`, pulled by `render` on the
// output's thread. Closing is dropping it.
class Output {
 public:
  virtual ~Output() = default;
};
using Render = std::function<void(std::span<float> frames)>;
using OutputFactory = std::function<base::Result<std::unique_ptr<Output>>(std::uint32_t rate, Render render)>;
// A stream of its own on the default PulseAudio sink.
OutputFactory pulse_output();
// The rate the mix is made at.
inline constexpr std::uint32_t MIX_RATE = 48000;

// Loads the meeting `id` (through the id check) and plays it from `position_ms`.
base::Result<void> play(std::string_view id, std::uint64_t position_ms);
// The same from the meetings folder `meetings`; when the player has no output open it opens one
// through `output` (tests hand in their own).
base::Result<void> play_in(const std::filesystem::path& meetings, std::string_view id, std::uint64_t position_ms,
                           OutputFactory output = pulse_output());
// Plays the loaded meeting again from where it stands (from 0 once it reached the end).
base::Result<void> resume();
// Unloads the meeting.
void stop();
// Pauses the loaded meeting where it stands: it stays loaded, and its sounding run fades out.
// Nothing before the first play.
void pause();
// The loaded meeting, where it stands (never past its length), its length and whether it plays;
// none before the first play or with nothing loaded.
struct Status {
  std::string id;
  std::uint64_t position_ms = 0;
  std::uint64_t length_ms = 0;
  bool playing = false;
  friend bool operator==(const Status&, const Status&) = default;
};
std::optional<Status> status();
// Takes the text of the last failure to open the output.
std::optional<std::string> take_error();
// Whether the player exists (it is made by the first play).
bool player_exists();

}  // namespace tavrin::meeting::playback
