#pragma once
// The voice-activity model: an encoder graph run over 512-sample windows of 16 kHz audio (each
// with the 64 samples before it) and a recurrent decoder that turns each window into a speech
// probability. Loaded once from the models carried in the executable.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "base/report.hpp"
#include "infer/plan.hpp"

namespace tavrin::transcription::silero {

inline constexpr std::size_t SAMPLE_RATE = 16000;
inline constexpr std::size_t WINDOW = 512;
inline constexpr std::size_t CONTEXT = 64;
inline constexpr std::size_t ROW = CONTEXT + WINDOW;
inline constexpr std::size_t FEATURES = 128;
inline constexpr std::size_t STATE = 256;
// Windows per encoder run (about 4.1 s of audio).
inline constexpr std::size_t BATCH = 128;

// Samples [start, end) of the 16 kHz input.
struct SpeechSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SpeechSegment&) const = default;
};

class Silero;

// One live stream: samples go in as they come, a probability comes out per complete window.
class SileroStream {
 public:
  // Appends `samples` and returns the speech probability of every 512-sample chunk completed
  // by them, in order; fewer than 512 samples stay pending. After an error the stream's state
  // is unspecified.
  base::Result<std::vector<float>> push(std::span<const float> samples);
  std::size_t pending() const { return pending_.size(); }

 private:
  friend class Silero;
  SileroStream(const Silero& detector, infer::RunState decoder);

  infer::RunState decoder_;
  std::vector<float> state_;
  std::vector<float> pending_;
  infer::Plan encoder_;
  std::size_t output_ = 0;
  std::size_t next_state_ = 0;
  std::array<float, CONTEXT> context_{};
};

class Silero {
 public:
  // The embedded models.
  static base::Result<Silero> load();
  static base::Result<Silero> load(std::span<const std::byte> encoder, std::span<const std::byte> decoder);

  // One probability per 512-sample window (the last one zero-padded).
  base::Result<std::vector<float>> speech_probabilities(std::span<const float> samples) const;
  base::Result<std::vector<SpeechSegment>> speech_segments(std::span<const float> samples, unsigned min_speech_ms,
                                                           double threshold) const;
  base::Result<SileroStream> stream() const;

 private:
  friend class SileroStream;
  Silero(infer::Plan encoder, infer::Plan decoder, std::size_t output, std::size_t next_state)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)), output_(output), next_state_(next_state) {}

  infer::Plan encoder_;
  infer::Plan decoder_;
  std::size_t output_;
  std::size_t next_state_;
};

// Speech segments from per-window probabilities over `sample_count` samples: threshold with a
// lower release threshold, at least 100 ms of silence to close a segment, segments no longer
// than the minimum dropped, and 30 ms of padding on both sides.
std::vector<SpeechSegment> segments_from_probabilities(std::span<const float> probabilities, std::size_t sample_count,
                                                       unsigned min_speech_ms, double threshold);

}  // namespace tavrin::transcription::silero
