#pragma once
// Sampled still frames of a running recording: each source's video handler offers its frames to a
// sampler, which sends at most one a sampling interval, as RGBA scaled down to a maximum width,
// into the caller's channel, and keeps the newest skipped frame so that the session's finish can
// still deliver the last picture before the stop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture_core/frame_request.hpp"
#include "capture_core/platform.hpp"
#include "capture_core/session.hpp"

namespace capture_core::frames {

using platform::PixelView;

// The interval in host ticks under the current timebase, saturating at the largest u64.
std::uint64_t interval_ticks(Interval interval);

// Nearest-neighbour RGBA of `pixels` at most `max_width` wide; nothing when the view is unusable.
std::optional<SampledFrame> convert(const PixelView& pixels, std::uint32_t max_width);

class Sampler final : public session::FrameSampler {
 public:
  Sampler(const FrameRequest& request, std::size_t source);

  // From the source's video handler; a frame without pixels is ignored when sampled.
  void offer(const PixelView* pixels, std::uint64_t display_time);
  void flush() override;

 private:
  struct Held {
    std::vector<std::uint8_t> bytes;
    PixelView view;
    std::uint64_t time = 0;
  };
  void sample(const PixelView* pixels, std::uint64_t display_time);

  base::Sender<SampledFrame> sender_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  const std::uint32_t max_width_;
  const std::size_t source_;
  const std::uint64_t interval_ticks_;

  std::mutex mutex_;
  bool has_last_ = false;
  std::uint64_t last_time_ = 0;
  std::optional<Held> pending_;
  std::vector<std::uint8_t> spare_;  // the storage of the last released pending frame, reused
};

}  // namespace capture_core::frames
