#pragma once
// Speech spans of a finished track: where it holds speech, which microphone stretches are only
// the loudspeaker picked up again, the stretches packed one second apart into one 16 kHz WAV
// upload, and the service's words mapped back onto the meeting clock as transcript lines. Every
// position is a sample count at 16 000 Hz unless its name says milliseconds.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::whole {

inline constexpr std::uint64_t RATE = 16'000;
inline constexpr std::uint64_t FRAME = 320;  // 20 ms, the bleed mask's frame

// [start, end) in samples of the track.
struct Segment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// One flag per 20 ms frame of the microphone track: true when the frame is only bleed of the
// system audio. Frames beyond its end are not bleed.
using BleedMask = std::vector<bool>;

struct UploadSpan {
  std::uint64_t upload_start = 0;
  std::uint64_t track_start = 0;
  std::uint64_t length = 0;
  friend bool operator==(const UploadSpan&, const UploadSpan&) = default;
};
struct UploadPlan {
  std::vector<UploadSpan> spans;
  std::uint64_t total = 0;
};

// Speech ranges of 16 kHz samples in buffer positions; none when the detector cannot tell.
using Detector = std::function<std::optional<std::vector<Segment>>(std::span<const float> samples)>;
// The process's speech detector.
Detector shared_detector();
// The speech segments of `samples` (the detector's, else the −50 dB level gate's), in track
// positions given the buffer's `offset` in the track.
std::vector<Segment> speech_segments(std::span<const float> samples, std::uint64_t offset,
                                     const Detector& detect = shared_detector());
// The level gate alone, for a detector that could not tell.
std::vector<Segment> level_segments(std::span<const float> samples, std::uint64_t offset);

// What gating, padding and merging left to upload.
struct Stretches {
  std::vector<Segment> merged;
  bool all_bleed = false;  // the mask removed every segment: the track has no lines
};
// Pads every segment by 300 ms, merges stretches less than 2 s apart, and with a mask first cuts
// out the bleed frames and never pads or merges over one. Logs what the gate removed.
Stretches upload_stretches(std::span<const Segment> segments, std::uint64_t track_length,
                           const std::optional<BleedMask>& mask);

// The stretches one second apart in the upload, and the upload's length.
UploadPlan upload_spans(std::span<const Segment> stretches);

// A track read as float samples, one at a time: none at the end, an error on a failed read.
using SampleReader = std::function<base::Result<std::optional<float>>()>;

// The upload as a stream: the 44-byte WAV header, then the spans' samples as 16-bit PCM with
// silence between them, produced while the service reads; never held whole.
class UploadAudio {
 public:
  UploadAudio(SampleReader track, std::vector<UploadSpan> spans);
  static UploadAudio new_(SampleReader track, std::vector<UploadSpan> spans) {
    return UploadAudio(std::move(track), std::move(spans));
  }
  std::uint64_t total() const { return total_; }
  std::uint64_t size() const { return 44 + 2 * total_; }
  // Bytes written into `buffer`, 0 at the end; a track read error is the read's error.
  base::Result<std::size_t> read(std::span<char> buffer);

 private:
  base::Result<std::optional<std::int16_t>> next_sample();

  SampleReader track_;
  std::vector<UploadSpan> spans_;
  std::uint64_t total_ = 0;
  std::vector<unsigned char> header_;
  std::size_t header_at_ = 0;
  std::size_t span_ = 0;
  std::uint64_t track_at_ = 0;   // samples consumed from the track
  std::uint64_t upload_at_ = 0;  // samples emitted
  bool track_ended_ = false;
  std::array<unsigned char, 2> pending_{};
  std::size_t pending_at_ = 2;  // no half-sent sample
};

// A recognised word as the service timed it: milliseconds of the uploaded audio.
struct Word {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const Word&, const Word&) = default;
};
// The same words on the meeting clock.
std::vector<Word> map_word_times(std::span<const Word> words, std::span<const UploadSpan> spans,
                                 std::uint64_t track_start_ms);
// The track's lines: runs of one speaker label cut into lines, each line one entry.
std::vector<TranscriptEntry> entries_from_words(std::span<const Word> words,
                                                std::span<const std::optional<std::string>> labels,
                                                std::span<const UploadSpan> spans, std::uint64_t track_start_ms,
                                                MeetingSource source);

// For each of the two one-byte keys in `keys` (low byte first) that `marked` marks, copies of the
// entries whose key byte (the source's index) equals it, in list order; an unmarked key gives none.
std::array<std::optional<std::vector<TranscriptEntry>>, 2> entries_for_keys(std::uint16_t keys,
                                                                             const std::array<bool, 256>& marked,
                                                                             std::span<const TranscriptEntry> entries);

}  // namespace tavrin::meeting::whole
