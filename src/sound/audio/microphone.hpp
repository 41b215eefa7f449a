#pragma once
// The one form microphone audio takes in the app: mono float chunks stamped with the host clock,
// received by the thread that owns the open stream.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/device/device.hpp"
#include "base/channel.hpp"

namespace tavrin::audio {

struct MicrophoneChunk {
  std::vector<float> samples;  // one mono value per frame, at the stream's rate
  std::uint64_t end_ns = 0;    // host-clock instant of the chunk's end
  // The end as the chunk's own arrival dates it, where `end_ns` comes from the frame count (see
  // `InputBuffer::arrival_ns`); 0 when it is `end_ns`.
  std::uint64_t arrived_end_ns = 0;
};

// 0 as requested; 1 the saved microphone is not connected; 2 it would not open; 3 it is the
// built-in microphone and the lid is closed.
using ChoiceReason = std::uint8_t;

struct RecvTimeout {};
struct RecvFailed {
  std::string text;
};
using RecvResult = std::variant<MicrophoneChunk, RecvTimeout, RecvFailed>;

class MicrophoneStream {
 public:
  using Clock = std::chrono::steady_clock;

  MicrophoneStream(base::Receiver<MicrophoneChunk> chunks, base::Receiver<std::string> failures, std::string device_name,
                   std::unique_ptr<device::Stream> stream, std::uint64_t restart_generation, std::uint32_t sample_rate,
                   bool watch_restarts, ChoiceReason reason);

  // Waits up to `timeout` for the next chunk; a failure of the stream wins over a chunk. With a
  // doorbell hung, the wait also ends (as a timeout) when the bell rings for something else.
  RecvResult recv(std::chrono::nanoseconds timeout);
  // Hangs `bell` on the stream's audio and failures, so that its holder waits on the bell alone.
  void hang(const std::shared_ptr<base::Doorbell>& bell);

  const std::string& device_name() const { return device_name_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  ChoiceReason reason() const { return reason_; }
  void set_reason(ChoiceReason reason) { reason_ = reason; }

 private:
  std::optional<RecvFailed> check_failed();

  base::Receiver<MicrophoneChunk> chunks_;
  base::Receiver<std::string> failures_;
  std::string device_name_;
  std::optional<std::chrono::nanoseconds> stall_timeout_ = std::chrono::seconds(4);
  std::unique_ptr<device::Stream> stream_;  // dropping it stops capture
  std::shared_ptr<base::Doorbell> bell_;
  std::uint64_t restart_generation_;
  std::mutex last_delivery_mutex_;
  Clock::time_point last_delivery_;
  std::uint32_t sample_rate_;
  bool watch_restarts_;
  ChoiceReason reason_;
};

using MicrophoneStreamPtr = std::unique_ptr<MicrophoneStream>;

// The error callback of every stream: glitches are logged and remembered, other errors offered
// to the failure channel without waiting.
void on_stream_error(const device::StreamError& error, base::Sender<std::string>& failures);

// Time since the last glitch of any stream; none before the first.
std::optional<std::chrono::nanoseconds> time_since_last_glitch();

}  // namespace tavrin::audio
