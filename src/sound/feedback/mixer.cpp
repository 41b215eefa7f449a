#include <algorithm>
#include <cmath>
#include <mutex>

#include "feedback/output.hpp"

namespace tavrin::feedback {

void Mixer::add(const Voice& voice) {
  const Sound& sound = *voice.sound;
  Playing playing;
  playing.gain = voice.gain;
  playing.withdrawn = voice.withdrawn;
  playing.fade_step = 1.0F / std::max(static_cast<float>(sound.rate) * 0.02F, 1.0F);
  playing.delay_frames = static_cast<std::size_t>(std::chrono::duration<double>(voice.delay).count() * rate_);
  // Linear interpolation to the output rate; mono is copied to every channel, more channels
  // than the output has are dropped and missing ones take the first.
  const std::size_t in_frames = sound.frames();
  const double ratio = static_cast<double>(sound.rate) / rate_;
  const auto out_frames = static_cast<std::size_t>(std::floor(static_cast<double>(in_frames) / ratio));
  playing.samples.resize(out_frames * channels_);
  for (std::size_t f = 0; f < out_frames; ++f) {
    const double at = static_cast<double>(f) * ratio;
    const auto i = static_cast<std::size_t>(at);
    const auto next = std::min(i + 1, in_frames - 1);
    const auto frac = static_cast<float>(at - static_cast<double>(i));
    for (unsigned c = 0; c < channels_; ++c) {
      const unsigned from = c < sound.channels ? c : 0;
      const float a = sound.samples[i * sound.channels + from];
      const float b = sound.samples[next * sound.channels + from];
      playing.samples[f * channels_ + c] = a + (b - a) * frac;
    }
  }
  std::lock_guard lock(mutex_);
  voices_.push_back(std::move(playing));
}

void Mixer::render(std::span<float> out) {
  std::ranges::fill(out, 0.0F);
  const std::size_t frames = out.size() / channels_;
  std::lock_guard lock(mutex_);
  for (auto& v : voices_) {
    std::size_t f = 0;
    const std::size_t waiting = std::min(v.delay_frames, frames);
    v.delay_frames -= waiting;
    f = waiting;
    const bool withdrawn = v.withdrawn && v.withdrawn->load(std::memory_order_relaxed);
    if (withdrawn && v.delay_frames > 0) {
      v.delay_frames = 0;  // withdrawn before it began: it never plays
      v.position = v.samples.size();
      continue;
    }
    for (; f < frames && v.position < v.samples.size(); ++f) {
      if (withdrawn) {
        v.fade -= v.fade_step;
        if (v.fade <= 0.0F) {
          v.position = v.samples.size();
          break;
        }
      }
      for (unsigned c = 0; c < channels_; ++c) out[f * channels_ + c] += v.samples[v.position + c] * v.gain * v.fade;
      v.position += channels_;
    }
  }
  std::erase_if(voices_, [](const Playing& v) { return v.delay_frames == 0 && v.position >= v.samples.size(); });
}

std::size_t Mixer::playing() const {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

}  // namespace tavrin::feedback
