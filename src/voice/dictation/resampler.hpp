#pragma once
// Fixed-ratio conversion of mono audio to 16 kHz, fed in arbitrary slices and flushed once. The
// converter works on fixed 1,024-frame input chunks, so output lags input by up to a chunk plus
// the filter's delay; `finish` pads with silence so the total comes out exact.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dictation/error.hpp"

namespace tavrin::dictation {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kChunkFrames = 1024;
// Padding passes `finish` may run before it gives up on reaching the expected count.
inline constexpr int kMaxPaddingPasses = 8;

// An overlap-add FFT converter from one rate to 16 kHz: input is buffered into blocks whose
// length is a whole multiple of the rates' ratio, each block is filtered and resampled in the
// frequency domain. Fed only whole 1,024-frame chunks or a declared partial chunk.
class FftConverter {
 public:
  static std::expected<std::unique_ptr<FftConverter>, Error> create(std::uint32_t input_rate);
  ~FftConverter();
  FftConverter(const FftConverter&) = delete;
  FftConverter& operator=(const FftConverter&) = delete;

  // Converts one chunk of 1,024 frames; a shorter `chunk` is a partial chunk padded with zeros.
  void convert(std::span<const float> chunk, std::vector<float>& out);
  // The output lag of the filter in samples: half the output block length.
  std::size_t output_delay() const { return block_out_ / 2; }

 private:
  struct Plans;
  FftConverter(std::size_t block_in, std::size_t block_out);

  std::size_t block_in_;
  std::size_t block_out_;
  std::vector<float> input_;    // frames not yet making a whole block
  std::vector<float> overlap_;  // second half of the previous block's output
  std::unique_ptr<Plans> plans_;
};

class Resampler {
 public:
  // Fails with the converter's text for a rate it cannot handle (0). 16 kHz passes through.
  static std::expected<Resampler, Error> create(std::uint32_t input_rate);
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  std::vector<float> process(std::span<const float> input);
  // Converts what is pending and pads until input frames × 16,000 ÷ rate samples have been
  // returned over the resampler's life, never more.
  std::vector<float> finish() &&;

  std::uint32_t input_rate() const { return input_rate_; }

 private:
  explicit Resampler(std::uint32_t input_rate) : input_rate_(input_rate) {}
  void drop_delay(std::vector<float>& out);

  std::vector<float> pending_;
  std::unique_ptr<FftConverter> converter_;
  std::uint64_t input_frames_ = 0;
  std::uint64_t delay_left_ = 0;
  std::uint64_t output_samples_ = 0;
  std::uint32_t input_rate_ = 0;
};

}  // namespace tavrin::dictation
