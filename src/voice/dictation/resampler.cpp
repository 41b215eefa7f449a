#include "dictation/resampler.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <numeric>

namespace tavrin::dictation {

namespace {

// FFTW's planner is not thread-safe; only executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Four-term Blackman-Harris: side lobes below -92 dB keep the stop band clean.
double blackman_harris(double x) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double w = 2 * std::numbers::pi * x;
  return a0 - a1 * std::cos(w) + a2 * std::cos(2 * w) - a3 * std::cos(3 * w);
}

}  // namespace

struct FftConverter::Plans {
  float* time_in = nullptr;
  fftwf_complex* spectrum = nullptr;
  float* time_out = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  std::vector<std::complex<float>> filter;  // the low-pass filter's spectrum, pre-scaled

  ~Plans() {
    std::lock_guard lock(planner_mutex());
    if (forward != nullptr) fftwf_destroy_plan(forward);
    if (inverse != nullptr) fftwf_destroy_plan(inverse);
    fftwf_free(time_in);
    fftwf_free(spectrum);
    fftwf_free(time_out);
  }
};

std::expected<std::unique_ptr<FftConverter>, Error> FftConverter::create(std::uint32_t input_rate) {
  if (input_rate == 0) return std::unexpected(Error(ErrorKind::unsupported_rate, "unsupported sample rate: 0 Hz"));
  const std::uint32_t divisor = std::gcd(input_rate, kTargetRate);
  const std::size_t min_in = input_rate / divisor;
  const std::size_t min_out = kTargetRate / divisor;
  const std::size_t blocks = (kChunkFrames + min_in - 1) / min_in;
  return std::unique_ptr<FftConverter>(new FftConverter(blocks * min_in, blocks * min_out));
}

FftConverter::FftConverter(std::size_t block_in, std::size_t block_out)
    : block_in_(block_in), block_out_(block_out), overlap_(block_out, 0.0F), plans_(std::make_unique<Plans>()) {
  input_.reserve(block_in + kChunkFrames);
  const std::size_t fft_in = 2 * block_in;
  const std::size_t fft_out = 2 * block_out;
  const std::size_t bins = std::max(block_in, block_out) + 1;
  {
    std::lock_guard lock(planner_mutex());
    plans_->time_in = fftwf_alloc_real(fft_in);
    plans_->time_out = fftwf_alloc_real(fft_out);
    plans_->spectrum = fftwf_alloc_complex(bins);
    plans_->forward = fftwf_plan_dft_r2c_1d(int(fft_in), plans_->time_in, plans_->spectrum, FFTW_ESTIMATE);
    plans_->inverse = fftwf_plan_dft_c2r_1d(int(fft_out), plans_->spectrum, plans_->time_out, FFTW_ESTIMATE);
  }

  // A windowed sinc one block long, centred half a block in: that half block is the delay.
  const double ratio = std::min(1.0, double(block_out) / double(block_in));
  const double cutoff = 0.5 * ratio * 0.95;  // cycles per input sample
  std::vector<double> taps(block_in);
  double sum = 0;
  for (std::size_t j = 0; j < block_in; ++j) {
    const double t = double(j) - double(block_in / 2);
    const double x = 2 * cutoff * t;
    const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    taps[j] = 2 * cutoff * sinc * blackman_harris((double(j) + 0.5) / double(block_in));
    sum += taps[j];
  }
  for (std::size_t j = 0; j < fft_in; ++j) plans_->time_in[j] = j < block_in ? float(taps[j] / sum) : 0.0F;
  fftwf_execute(plans_->forward);
  // Both transforms are unnormalised; one factor of the forward length restores the level.
  const float scale = 1.0F / float(fft_in);
  plans_->filter.assign(block_out + 1, {0.0F, 0.0F});
  for (std::size_t k = 0; k <= std::min(block_in, block_out); ++k)
    plans_->filter[k] = std::complex<float>(plans_->spectrum[k][0], plans_->spectrum[k][1]) * scale;
}

FftConverter::~FftConverter() = default;

void FftConverter::convert(std::span<const float> chunk, std::vector<float>& out) {
  input_.insert(input_.end(), chunk.begin(), chunk.end());
  if (chunk.size() < kChunkFrames) input_.resize(input_.size() + (kChunkFrames - chunk.size()), 0.0F);
  std::size_t used = 0;
  auto& p = *plans_;
  while (input_.size() - used >= block_in_) {
    std::copy_n(input_.begin() + std::ptrdiff_t(used), block_in_, p.time_in);
    std::fill_n(p.time_in + block_in_, block_in_, 0.0F);
    fftwf_execute(p.forward);
    for (std::size_t k = 0; k <= block_out_; ++k) {
      const std::complex<float> x = k <= block_in_ ? std::complex<float>(p.spectrum[k][0], p.spectrum[k][1]) : 0.0F;
      const std::complex<float> y = x * p.filter[k];
      p.spectrum[k][0] = y.real();
      p.spectrum[k][1] = y.imag();
    }
    fftwf_execute(p.inverse);
    for (std::size_t i = 0; i < block_out_; ++i) {
      out.push_back(p.time_out[i] + overlap_[i]);
      overlap_[i] = p.time_out[block_out_ + i];
    }
    used += block_in_;
  }
  input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(used));
}

std::expected<Resampler, Error> Resampler::create(std::uint32_t input_rate) {
  Resampler resampler(input_rate);
  if (input_rate == kTargetRate) return resampler;
  auto converter = FftConverter::create(input_rate);
  if (!converter) return std::unexpected(converter.error());
  resampler.converter_ = std::move(*converter);
  resampler.delay_left_ = resampler.converter_->output_delay();
  resampler.pending_.reserve(kChunkFrames);
  return resampler;
}

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

void Resampler::drop_delay(std::vector<float>& out) {
  const std::size_t drop = std::min<std::uint64_t>(out.size(), delay_left_);
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(drop));
  delay_left_ -= drop;
}

std::vector<float> Resampler::process(std::span<const float> input) {
  input_frames_ += input.size();
  if (!converter_) {
    output_samples_ += input.size();
    return {input.begin(), input.end()};
  }
  std::vector<float> out;
  while (!input.empty()) {
    const std::size_t take = std::min(input.size(), kChunkFrames - pending_.size());
    pending_.insert(pending_.end(), input.begin(), input.begin() + std::ptrdiff_t(take));
    input = input.subspan(take);
    if (pending_.size() == kChunkFrames) {
      converter_->convert(pending_, out);
      pending_.clear();
    }
  }
  drop_delay(out);
  output_samples_ += out.size();
  return out;
}

std::vector<float> Resampler::finish() && {
  if (!converter_) return {};
  std::vector<float> tail;
  if (!pending_.empty()) {
    converter_->convert(pending_, tail);
    pending_.clear();
    drop_delay(tail);
  }
  const std::uint64_t expected = input_frames_ * kTargetRate / input_rate_;
  for (int pass = 0; pass < kMaxPaddingPasses && output_samples_ + tail.size() < expected; ++pass) {
    std::vector<float> more;
    converter_->convert({}, more);
    drop_delay(more);
    tail.insert(tail.end(), more.begin(), more.end());
  }
  const std::uint64_t room = expected > output_samples_ ? expected - output_samples_ : 0;
  if (tail.size() > room) tail.resize(room);
  output_samples_ += tail.size();
  return tail;
}

}  // namespace tavrin::dictation
