#pragma once
// The speech gate of one live track: the track's 16 kHz samples are judged in 200 ms chunks, and
// only the chunks that belong to speech (with the two chunks just before it) go to the cloud, as
// 16-bit PCM. Silence costs nothing. Speech is told by the streaming speech detector, or by a
// plain level gate once the detector is missing or has failed. On the microphone track of a call
// the chunks that only carry the loudspeakers' sound are taken out first.
//
// Plain computation on the preview worker's thread; one gate per track.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "base/report.hpp"

namespace tavrin::meeting::echo {
class EchoMeter;
}

namespace tavrin::meeting::stream::vad {

inline constexpr std::size_t CHUNK_SAMPLES = 3200;  // 200 ms at 16 kHz
inline constexpr std::size_t CHUNK_BYTES = CHUNK_SAMPLES * 2;
inline constexpr std::size_t WINDOW_SAMPLES = 512;  // 32 ms
inline constexpr float START_THRESHOLD = 0.4f;
inline constexpr float STOP_THRESHOLD = 0.25f;
inline constexpr unsigned START_RUN = 3;
inline constexpr unsigned SILENCE_TO_STOP_MS = 1500;
inline constexpr unsigned QUIET_WINDOW_MS = 32;
inline constexpr unsigned ECHO_CHUNK_SILENCE_MS = 192;
inline constexpr std::size_t PRE_ROLL_CHUNKS = 2;
inline constexpr double LEVEL_GATE_DB = -50.0;

using Pcm = std::vector<std::uint8_t>;

// The level gate: one probability (1 or 0) for each of the chunk's first six whole windows.
std::vector<float> level_probabilities(std::span<const float> chunk);

// A streaming speech detector: the probability of every whole 512-sample window completed by
// the samples pushed so far; the rest waits for the next push.
class Detector {
 public:
  virtual ~Detector() = default;
  virtual base::Result<std::vector<float>> push(std::span<const float> samples) = 0;
  // A fresh recurrent state and context (a language change starts the stream anew).
  virtual void reset() = 0;
};

// The process's speech detector as a stream; none when the model cannot be had.
std::unique_ptr<Detector> shared_detector();

// Whether the microphone chunk covering [t0_ms, t1_ms) only carries the system audio heard
// through the loudspeakers. Any test that cannot be computed lets the chunk through.
bool echo_chunk(echo::EchoMeter& meter, std::uint64_t t0_ms, std::uint64_t t1_ms);

struct Gate {
  bool in_speech = false;
  unsigned start_run = 0;
  unsigned silence_ms = 0;
  std::deque<Pcm> pre_roll;
  std::uint64_t frames_skipped_vad = 0;
  std::uint64_t frames_skipped_echo = 0;
  std::unique_ptr<Detector> detector;  // none: the level gate

  // Judges one chunk of CHUNK_SAMPLES samples and appends what is to be sent to `out`.
  void chunk(std::span<const float> samples, bool echo, std::vector<Pcm>& out);
  void reset();

 private:
  std::vector<float> probabilities(std::span<const float> samples);
  void leave_speech();
};

}  // namespace tavrin::meeting::stream::vad
