#pragma once
// A take's own recording: 16 kHz mono samples resampled from the input rate, with one voiced
// flag per 20 ms frame (320 samples) set by a voice step after every append; the last 150
// flags are kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavrin::dictation {

inline constexpr std::uint32_t kRecordingRate = 16000;
inline constexpr std::size_t kFrameSamples = 320;

class Recording {
 public:
  // Whether one 20 ms frame holds speech.
  using VoiceStep = std::function<bool(std::span<const float> frame)>;

  // `voice` none: the level tracker (a frame 12 dB above the running noise floor is voiced).
  Recording(std::uint32_t input_rate, VoiceStep voice = nullptr);
  ~Recording();
  Recording(Recording&&) noexcept;
  Recording& operator=(Recording&&) noexcept;

  void push(std::span<const float> input);
  // Keeps the first `keep` samples of everything recorded (flushing the resampler first).
  std::vector<float> finish(std::size_t keep);
  // Appends already-16 kHz samples (the pre-roll copied in at the start).
  void append_resampled(std::span<const float> samples);

  std::size_t size() const { return samples_.size(); }
  const std::vector<float>& samples() const { return samples_; }
  // The voiced flag of frame n; frames outside the kept window count as unvoiced.
  bool voiced(std::size_t frame) const;
  std::size_t history_first() const { return history_first_; }
  std::size_t history_end() const { return history_first_ + history_.size(); }

 private:
  void mark_frames();

  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  VoiceStep voice_;
  std::vector<float> samples_;
  std::vector<bool> history_;
  std::size_t history_first_ = 0;
};

}  // namespace tavrin::dictation
