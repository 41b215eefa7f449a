#include "audio/device/sample_clock.hpp"

#include <algorithm>

namespace tavrin::audio::device {

std::int64_t SampleClock::counted_ns() const {
  if (rate_ == 0) return 0;
  return static_cast<std::int64_t>(frames_ / rate_ * 1'000'000'000ULL + frames_ % rate_ * 1'000'000'000ULL / rate_);
}

std::uint64_t SampleClock::end_ns(std::uint64_t arrived_end_ns, std::uint64_t frames, std::uint64_t now_ns) {
  frames_ += frames;
  const std::int64_t implied = static_cast<std::int64_t>(arrived_end_ns) - counted_ns();
  if (!started_) {
    started_ = true;
    first_arrival_ns_ = now_ns;
    origin_ns_ = implied;
  }
  // An earlier arrival than the count allows: the frames before it came late.
  origin_ns_ = std::min(origin_ns_, implied);
  window_.emplace_back(now_ns, implied);
  while (!window_.empty() && window_.front().first + window_ns_ < now_ns) window_.pop_front();
  if (now_ns - first_arrival_ns_ >= window_ns_) {
    // Every buffer of the last window came late by at least this much: frames are missing. This
    // also follows a device clock that runs slightly slower than the host's.
    std::int64_t earliest = implied;
    for (const auto& [arrival, origin] : window_) earliest = std::min(earliest, origin);
    origin_ns_ = std::max(origin_ns_, earliest);
  }
  const std::int64_t end = origin_ns_ + counted_ns();
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

}  // namespace tavrin::audio::device
