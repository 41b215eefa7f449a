#pragma once
// A capture's microphone audio as the library receives it from the app, either as float samples
// at some rate or as the bytes of a WAV file already in the bundle's format, and its conversion
// into "audio.wav": 16 kHz, one channel, 16-bit PCM behind a 44-byte header.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/report.hpp"

namespace marvex_capture::audio {

// Immutable once built, so the finishing and transcription threads read it at once.
class RecordedAudio {
 public:
  RecordedAudio() = default;
  // A rate of 0 is taken as 16 kHz; `start_ms` places the first sample on the capture clock.
  RecordedAudio(std::vector<float> samples, std::uint32_t sample_rate, std::uint64_t start_ms,
                std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps);

  const std::vector<float>& samples() const { return samples_; }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& gaps() const { return gaps_; }
  const std::vector<unsigned char>& wav() const { return wav_; }
  std::uint64_t start_ms() const { return start_ms_; }
  std::uint64_t sample_count() const { return sample_count_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  bool has_content() const { return !samples_.empty() || sample_count_ != 0; }

  // 16 kHz mono samples; the stored ones, uncopied, when they are at 16 kHz already.
  base::Result<std::span<const float>> samples_16k(std::vector<float>& storage) const;
  // The bytes of "audio.wav", whose first sample is capture time 0; a stored WAV starting at 0 is
  // handed back as it came.
  base::Result<std::span<const unsigned char>> wav_bytes_16k(std::vector<unsigned char>& storage) const;
  std::uint64_t total_duration_ms() const;

 private:
  friend base::Result<RecordedAudio> recorded_audio_from_wav(std::vector<unsigned char> bytes);
  std::vector<float> samples_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps_;
  std::vector<unsigned char> wav_;
  std::uint64_t start_ms_ = 0;
  std::uint64_t sample_count_ = 0;
  std::uint64_t total_ms_ = 0;
  std::uint32_t sample_rate_ = 16'000;
};

// Checks the header of a bundle-format WAV and keeps the bytes; the samples are decoded on demand.
base::Result<RecordedAudio> recorded_audio_from_wav(std::vector<unsigned char> bytes);
base::Result<std::vector<unsigned char>> encode_wav_16k(std::span<const float> samples);
base::Result<std::vector<float>> decode_wav_16k(std::span<const unsigned char> bytes);

}  // namespace marvex_capture::audio
