#include "audio/microphone.hpp"

#include "audio/watch.hpp"
#include "base/log.hpp"

namespace tavrin::audio {

namespace {

std::mutex glitch_mutex;
std::optional<MicrophoneStream::Clock::time_point> last_glitch;

}  // namespace

MicrophoneStream::MicrophoneStream(base::Receiver<MicrophoneChunk> chunks, base::Receiver<std::string> failures,
                                   std::string device_name, std::unique_ptr<device::Stream> stream,
                                   std::uint64_t restart_generation, std::uint32_t sample_rate, bool watch_restarts,
                                   ChoiceReason reason)
    : chunks_(std::move(chunks)),
      failures_(std::move(failures)),
      device_name_(std::move(device_name)),
      stream_(std::move(stream)),
      restart_generation_(restart_generation),
      last_delivery_(Clock::now()),
      sample_rate_(sample_rate),
      watch_restarts_(watch_restarts),
      reason_(reason) {}

std::optional<RecvFailed> MicrophoneStream::check_failed() {
  if (watch_restarts_ && SERVICE_RESTARTS.load(std::memory_order_acquire) != restart_generation_)
    return RecvFailed{"PulseAudio service restarted"};
  if (auto text = failures_.try_recv()) return RecvFailed{std::move(*text)};
  return std::nullopt;
}

void MicrophoneStream::hang(const std::shared_ptr<base::Doorbell>& bell) {
  bell_ = bell;
  chunks_.hang(bell);
  failures_.hang(bell);
}

RecvResult MicrophoneStream::recv(std::chrono::nanoseconds timeout) {
  if (auto failed = check_failed()) return *failed;
  std::expected<MicrophoneChunk, base::RecvTimeoutError> got = std::unexpected(base::RecvTimeoutError::timeout);
  const auto now = Clock::now();
  const auto as_timed = [](std::expected<MicrophoneChunk, base::TryRecvError> value) {
    if (value) return std::expected<MicrophoneChunk, base::RecvTimeoutError>(std::move(*value));
    return std::expected<MicrophoneChunk, base::RecvTimeoutError>(
        std::unexpect, value.error() == base::TryRecvError::disconnected ? base::RecvTimeoutError::disconnected
                                                                          : base::RecvTimeoutError::timeout);
  };
  if (bell_) {
    got = as_timed(chunks_.try_recv());
    if (!got && got.error() == base::RecvTimeoutError::timeout) {
      const auto deadline = timeout > Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
      (void)bell_->wait_until(deadline);
      got = as_timed(chunks_.try_recv());
    }
  } else if (timeout > Clock::time_point::max() - now) {
    auto value = chunks_.recv();
    got = value ? std::expected<MicrophoneChunk, base::RecvTimeoutError>(std::move(*value))
                : std::unexpected(base::RecvTimeoutError::disconnected);
  } else {
    got = chunks_.recv_timeout(timeout);
  }
  if (auto failed = check_failed()) return *failed;
  if (got) {
    if (stall_timeout_) {
      std::lock_guard lock(last_delivery_mutex_);
      last_delivery_ = Clock::now();
    }
    return std::move(*got);
  }
  if (got.error() == base::RecvTimeoutError::disconnected) return RecvFailed{"microphone audio channel disconnected"};
  if (stall_timeout_) {
    std::lock_guard lock(last_delivery_mutex_);
    if (Clock::now() - last_delivery_ >= *stall_timeout_) return RecvFailed{"microphone stopped delivering audio"};
  }
  return RecvTimeout{};
}

void on_stream_error(const device::StreamError& error, base::Sender<std::string>& failures) {
  if (error.kind != device::ErrorKind::other) {
    BASE_WARN("tavrin::audio", "microphone stream glitched; continuing", {"error", error.description});
    std::lock_guard lock(glitch_mutex);
    last_glitch = MicrophoneStream::Clock::now();
    return;
  }
  BASE_ERROR("tavrin::audio", "microphone stream failed", {"error", error.description});
  // At most one text waits; a later one, or one nobody will read, is dropped.
  (void)failures.try_send(error.description);
}

std::optional<std::chrono::nanoseconds> time_since_last_glitch() {
  std::lock_guard lock(glitch_mutex);
  if (!last_glitch) return std::nullopt;
  return MicrophoneStream::Clock::now() - *last_glitch;
}

}  // namespace tavrin::audio
