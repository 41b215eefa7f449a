#pragma once
// What a caller asks for to watch a recording: sampled still frames of every source, sent into a
// channel that it reads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <base/channel.hpp>

namespace capture_core::frames {

struct SampledFrame {
  std::vector<std::uint8_t> pixels;  // RGBA, rows top to bottom, 4 × width bytes a row
  std::size_t source = 0;
  std::uint64_t host_time = 0;  // the frame's display time in host ticks
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Interval {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

struct FrameRequest {
  base::Sender<SampledFrame> sender;
  Interval interval;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t max_width = 1280;
};

}  // namespace capture_core::frames
