#pragma once
// The one form microphone audio takes in the app: mono float chunks stamped with the host clock,
// received by the thread that owns the open stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
  bool stalled = false;  // the stream went silent for its whole stall check
};
using RecvResult = std::variant<MicrophoneChunk, RecvTimeout, RecvFailed>;

// How a stream's audio wakes its holder. Left alone, every chunk rings the holder's bell. Held,
// the chunks gather in the channel and the bell rings once per `batch_frames` of them, while the
// level meters still read each chunk's peak, and `latest_end` each chunk's end, as the capture
// thread sends it: a microphone kept open between dictations then costs its holder a wake every
// few seconds, not one per fragment.
class ChunkPace {
 public:
  // From the holder's thread.
  void hold(std::shared_ptr<base::Doorbell> bell, std::uint64_t batch_frames,
            std::shared_ptr<std::atomic<std::uint64_t>> latest_end);
  void release();
  // From the capture thread, once a chunk of `frames` with this `peak` and end went into the channel.
  void sent(std::size_t frames, float peak, std::uint64_t end_ns);
  // The loudest finite sample, as the meters read it.
  static float peak_of(std::span<const float> samples);
  // When the capture thread last sent a chunk, held or not (steady clock); none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_sent() const;

 private:
  std::atomic<std::int64_t> last_sent_ns_{0};
  std::mutex mutex_;
  std::shared_ptr<base::Doorbell> bell_;  // while held
  std::shared_ptr<std::atomic<std::uint64_t>> latest_end_;
  std::uint64_t batch_frames_ = 0;
  std::uint64_t held_frames_ = 0;
};

class MicrophoneStream {
 public:
  using Clock = std::chrono::steady_clock;

  MicrophoneStream(base::Receiver<MicrophoneChunk> chunks, base::Receiver<std::string> failures, std::string device_name,
                   std::unique_ptr<device::Stream> stream, std::uint64_t restart_generation, std::uint32_t sample_rate,
                   bool watch_restarts, ChoiceReason reason, std::shared_ptr<ChunkPace> pace = nullptr);

  // Waits up to `timeout` for the next chunk; a failure of the stream wins over a chunk. With a
  // doorbell hung, the wait also ends (as a timeout) when the bell rings for something else.
  RecvResult recv(std::chrono::nanoseconds timeout);
  // Hangs `bell` on the stream's audio and failures, so that its holder waits on the bell alone.
  void hang(const std::shared_ptr<base::Doorbell>& bell);
  // Holds the audio back from the hung bell (see ChunkPace) while nobody needs it at once, or
  // lets each chunk ring it again, at once for what already waits. A stream without a pace or a
  // bell rings per chunk always.
  // `latest_end` follows the chunks' ends while they are held. Held, the device is also asked for
  // buffers kHeldBufferMultiple times as long, so that the sound server's thread, woken by each
  // piece, wakes that many times less often too; letting go asks for the stream's own again, and
  // what the server holds comes over at once in them.
  void hold_audio(bool held, std::shared_ptr<std::atomic<std::uint64_t>> latest_end = nullptr);
  bool audio_held() const { return held_; }
  // When a stream that stays silent is taken for stalled; none without a stall check.
  std::optional<Clock::time_point> stall_deadline();
  // How long a silence the stall check lets pass (kStallAfter unless told); a stream without a
  // stall check keeps none.
  void set_stall_after(std::chrono::nanoseconds after);
  // Whether any audio came since the stream opened.
  bool delivered() const { return delivered_; }
  static constexpr std::chrono::seconds kStallAfter{4};
  // 200 ms pieces for the dictation's 40: a press lets go before it needs the audio.
  static constexpr std::uint32_t kHeldBufferMultiple = 5;

  const std::string& device_name() const { return device_name_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  ChoiceReason reason() const { return reason_; }
  void set_reason(ChoiceReason reason) { reason_ = reason; }

 private:
  std::optional<RecvFailed> check_failed();
  // When the stream's audio last came: the capture thread's last chunk where the stream has a
  // pace, else the last chunk taken (or the open). Held audio waits in the channel for up to a
  // batch, so a stall is counted from the device's last chunk, not from when its holder got round
  // to it. Called with last_delivery_mutex_ held.
  Clock::time_point last_audio() const;

  base::Receiver<MicrophoneChunk> chunks_;
  base::Receiver<std::string> failures_;
  std::string device_name_;
  std::optional<std::chrono::nanoseconds> stall_timeout_ = kStallAfter;
  std::unique_ptr<device::Stream> stream_;  // dropping it stops capture
  std::shared_ptr<base::Doorbell> bell_;
  std::uint64_t restart_generation_;
  std::mutex last_delivery_mutex_;
  Clock::time_point last_delivery_;
  std::uint32_t sample_rate_;
  bool watch_restarts_;
  ChoiceReason reason_;
  std::shared_ptr<ChunkPace> pace_;
  std::shared_ptr<std::atomic<std::uint64_t>> latest_end_;
  bool held_ = false;
  bool delivered_ = false;
};

using MicrophoneStreamPtr = std::unique_ptr<MicrophoneStream>;

// The error callback of every stream: glitches are logged and remembered, other errors offered
// to the failure channel without waiting.
void on_stream_error(const device::StreamError& error, base::Sender<std::string>& failures);

// Time since the last glitch of any stream; none before the first.
std::optional<std::chrono::nanoseconds> time_since_last_glitch();

}  // namespace tavrin::audio
