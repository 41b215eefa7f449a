#pragma once
// The audio of one finished dictation as the audio owner hands it over, and the speech gate that
// decides on the computer whether it is worth transcribing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavrin/scheduler.hpp"
#include "transcription/silero.hpp"

namespace tavrin::dictation {

struct StreamDiagnostics {
  std::string device_name;
  std::optional<std::chrono::nanoseconds> stream_age;
  std::optional<std::chrono::nanoseconds> since_discontinuity;
  std::optional<std::chrono::nanoseconds> since_glitch;
};

// A dictation's mark on the cloud gate: background cloud requests wait while it is held, from
// the start of the recording until its audio has been handed to the transcription.
struct LowerRecordings {
  void operator()(::tavrin::tavrin::scheduler::CloudGate* gate) const { gate->recordings.fetch_sub(1); }
};
using RecordingMark = std::unique_ptr<::tavrin::tavrin::scheduler::CloudGate, LowerRecordings>;
// Raises the gate's `recordings` count by one and pauses a meeting playback in progress.
RecordingMark mark_recording(::tavrin::tavrin::scheduler::CloudGate& gate = ::tavrin::tavrin::scheduler::GATE);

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
