#pragma once
// The system-audio source of a meeting recording that a tap on the computer's audio output
// feeds: the tap's callback queues sample buffers and counts them; the recording thread pumps
// what arrived into the recording at 16 kHz and notices when the tap went wrong.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"

namespace tavrin::meeting {

// What the tap's callback shares with the source besides its queue.
struct TapHealth {
  std::atomic<bool> unsupported_buffer{false};
  std::atomic<std::uint64_t> delivered{0};
  // The steady clock's nanoseconds at which the newest queued buffer's last sample was captured;
  // stored after the buffer is queued.
  std::atomic<std::uint64_t> captured_until_ns{0};
};

class TapSource {
 public:
  // Converts a slice of the tap's samples to 16 kHz, keeping its state between slices.
  using Resample = std::function<std::vector<float>(std::span<const float>)>;
  // Takes a chunk of samples at a rate (the meeting's system track).
  using Sink = std::function<void(std::uint32_t rate, std::span<const float> samples)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TapSource(base::Receiver<std::vector<float>> buffers, std::shared_ptr<TapHealth> health, Resample resample,
            Clock clock = std::chrono::steady_clock::now);

  // Moves what the tap queued into the sink (waiting up to 100 ms for the first buffer) and
  // checks the tap's health; a failure text tells the recorder to give up on the tap.
  std::optional<std::string> pump(const Sink& sink);
  static std::string_view name() { return "core-audio-tap"; }

 private:
  base::Receiver<std::vector<float>> buffers_;
  std::shared_ptr<TapHealth> health_;
  Resample resample_;
  Clock clock_;
  std::uint64_t last_delivered_ = 0;
  std::chrono::steady_clock::time_point last_change_;
};

}  // namespace tavrin::meeting
