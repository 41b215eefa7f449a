#pragma once
// A capture sink: a listener of the dictation microphone besides the dictation itself (a screen
// capture's microphone track, a replay's narration). The audio owner pushes every buffer to the
// attached sink on its own thread and drops the sink once its receiver is gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/channel.hpp"

namespace tavrin::capture_host::sink {

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // One buffer at `rate` whose last sample ends at host time `end_ns`. False once nobody
  // receives any more.
  virtual bool push_audio(std::span<const float> samples, std::uint32_t rate, std::uint64_t end_ns) = 0;
};

struct AudioBlock {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::uint64_t end_ns = 0;
};

// A sink that forwards blocks over a bounded channel. A full channel drops the block (the
// microphone never waits for a listener); a dropped receiver ends the sink.
std::pair<std::shared_ptr<CaptureSink>, base::Receiver<AudioBlock>> channel_sink(std::size_t capacity);

}  // namespace tavrin::capture_host::sink
