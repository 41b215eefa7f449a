#pragma once
// The audio of one finished dictation as the audio owner hands it over, and the speech gate that
// decides on the computer whether it is worth transcribing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transcription/silero/silero.hpp"

namespace tavrin::dictation {

struct StreamDiagnostics {
  std::string device_name;
  std::optional<std::chrono::nanoseconds> stream_age;
  std::optional<std::chrono::nanoseconds> since_discontinuity;
  std::optional<std::chrono::nanoseconds> since_glitch;
};

// A dictation's mark on the cloud gate's count of recordings: background cloud requests wait
// while it is held, from the start of the recording until its audio has been handed to the
// transcription. Dropping it lowers the count.
class RecordingMark {
 public:
  RecordingMark() = default;
  explicit RecordingMark(std::atomic<std::uint64_t>& count) : count_(&count) {}
  RecordingMark(RecordingMark&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  RecordingMark& operator=(RecordingMark&& other) noexcept {
    if (this != &other) {
      reset();
      count_ = std::exchange(other.count_, nullptr);
    }
    return *this;
  }
  ~RecordingMark() { reset(); }
  void reset() {
    if (count_ != nullptr) std::exchange(count_, nullptr)->fetch_sub(1);
  }
  explicit operator bool() const { return count_ != nullptr; }

 private:
  std::atomic<std::uint64_t>* count_ = nullptr;
};
// Raises the process's cloud gate's count of recordings and pauses a meeting playback in
// progress.
RecordingMark mark_recording();

struct CapturedAudio {
  std::optional<std::int64_t> press_lead_ms;
  std::optional<std::int64_t> release_lead_ms;
  std::chrono::nanoseconds largest_chunk_gap{0};
  std::uint32_t sample_rate = 0;  // the microphone's rate
  std::vector<float> samples;     // 16 kHz mono, pre-roll and tail included
  std::size_t tail_samples = 0;   // after the release: transcribed, not measured
  std::size_t pre_press_samples = 0;
  std::unique_ptr<StreamDiagnostics> diagnostics;
  RecordingMark mark;  // none for audio that no recording holds any more

  void set_diagnostics(StreamDiagnostics value) { diagnostics = std::make_unique<StreamDiagnostics>(std::move(value)); }
  std::vector<float> into_samples() && { return std::move(samples); }
};

inline constexpr float kSilenceThresholdDbfs = -50.0F;

// The largest 30 ms window level in dBFS (RMS about each window's mean); -120 for no samples.
float window_level_dbfs(std::span<const float> samples);

// Speech segments of 16 kHz audio; none when the detector is unavailable.
using SpeechDetect = std::function<std::optional<std::vector<transcription::silero::SpeechSegment>>(std::span<const float>)>;

// True: discard without transcribing (near-silent, or the detector heard no speech). A missing
// detector keeps the dictation. `detect` none: the process-wide detector.
bool should_discard(const CapturedAudio& audio, const SpeechDetect& detect = nullptr);

}  // namespace tavrin::dictation
