#include "dictation/recording.hpp"

#include <soxr.h>

#include <cmath>

namespace tavrin::dictation {

namespace {

// Ten seconds of frames is as far back as the tail decision ever looks.
constexpr std::size_t kHistoryFrames = 500;
constexpr float kVoicedRms = 0.01F;

bool energy_gate(std::span<const float> frame) {
  double sum = 0;
  for (float sample : frame) sum += double(sample) * sample;
  return !frame.empty() && std::sqrt(sum / double(frame.size())) > kVoicedRms;
}

}  // namespace

struct Recording::Resampler {
  soxr_t soxr = nullptr;
  ~Resampler() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

Recording::Recording(std::uint32_t input_rate, VoiceStep voice)
    : voice_(voice ? std::move(voice) : VoiceStep(energy_gate)) {
  if (input_rate != kRecordingRate && input_rate != 0) {
    resampler_ = std::make_unique<Resampler>();
    soxr_error_t error = nullptr;
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler_->soxr = soxr_create(input_rate, kRecordingRate, 1, &error, nullptr, &quality, nullptr);
    // Without a resampler the input is taken as it is rather than lost.
    if (error != nullptr) resampler_.reset();
  }
}

Recording::~Recording() = default;
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;

void Recording::append_resampled(std::span<const float> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  mark_frames();
}

void Recording::push(std::span<const float> input) {
  if (!resampler_) {
    append_resampled(input);
    return;
  }
  std::vector<float> out(input.size() * kRecordingRate / 8000 + 64);
  std::size_t done = 0;
  soxr_process(resampler_->soxr, input.data(), input.size(), nullptr, out.data(), out.size(), &done);
  out.resize(done);
  append_resampled(out);
}

std::vector<float> Recording::finish(std::size_t keep) {
  if (resampler_) {
    std::vector<float> tail(4096);
    std::size_t done = 0;
    soxr_process(resampler_->soxr, nullptr, 0, nullptr, tail.data(), tail.size(), &done);
    tail.resize(done);
    samples_.insert(samples_.end(), tail.begin(), tail.end());
    resampler_.reset();
  }
  if (samples_.size() > keep) samples_.resize(keep);
  return std::move(samples_);
}

void Recording::mark_frames() {
  while (history_end() * kFrameSamples + kFrameSamples <= samples_.size()) {
    const std::size_t frame = history_end();
    history_.push_back(voice_(std::span(samples_).subspan(frame * kFrameSamples, kFrameSamples)));
    if (history_.size() > kHistoryFrames) {
      history_.erase(history_.begin());
      ++history_first_;
    }
  }
}

bool Recording::voiced(std::size_t frame) const {
  if (frame < history_first_ || frame >= history_end()) return false;
  return history_[frame - history_first_];
}

}  // namespace tavrin::dictation
