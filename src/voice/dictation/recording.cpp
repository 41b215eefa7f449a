#include "dictation/recording.hpp"

#include <cmath>
#include <optional>

#include "dictation/resampler.hpp"

namespace tavrin::dictation {

namespace {

// Three seconds of frames: as far back as the tail decision looks.
constexpr std::size_t kHistoryFrames = 150;

// The level tracker: a frame is voiced when its power stands 12 dB over a noise floor that
// follows quieter frames at once and creeps up 3 dB a second during louder audio.
Recording::VoiceStep level_tracker() {
  return [floor = std::optional<float>()](std::span<const float> frame) mutable {
    double mean = 0;
    for (float sample : frame) mean += sample;
    mean /= double(frame.size());
    double variance = 0;
    for (float sample : frame) variance += (sample - mean) * (sample - mean);
    variance /= double(frame.size());
    float power = std::isfinite(variance) ? float(10 * std::log10(std::max(variance, 1e-18))) : 0.0F;
    if (floor && power >= *floor) {
      *floor += 0.06F;
    } else {
      floor = std::max(power, -90.0F);
    }
    return power > std::max(*floor + 12.0F, -55.0F);
  };
}

}  // namespace

struct Recording::Resampler {
  dictation::Resampler resampler;
};

Recording::Recording(std::uint32_t input_rate, VoiceStep voice)
    : voice_(voice ? std::move(voice) : level_tracker()) {
  samples_.reserve(kRecordingRate * 10);
  if (input_rate != kRecordingRate && input_rate != 0) {
    // Without a resampler the input is taken as it is rather than lost.
    if (auto made = dictation::Resampler::create(input_rate)) resampler_ = std::make_unique<Resampler>(std::move(*made));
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
  append_resampled(resampler_->resampler.process(input));
}

std::vector<float> Recording::finish(std::size_t keep) {
  if (resampler_) {
    auto tail = std::move(resampler_->resampler).finish();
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
