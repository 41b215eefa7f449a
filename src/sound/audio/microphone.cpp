#include "audio/microphone.hpp"

#include <algorithm>
#include <cmath>

#include "audio/input_level.hpp"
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
                                   ChoiceReason reason, std::shared_ptr<ChunkPace> pace)
    : chunks_(std::move(chunks)),
      failures_(std::move(failures)),
      device_name_(std::move(device_name)),
      stream_(std::move(stream)),
      restart_generation_(restart_generation),
      last_delivery_(Clock::now()),
      sample_rate_(sample_rate),
      watch_restarts_(watch_restarts),
      reason_(reason),
      pace_(std::move(pace)) {}

void ChunkPace::hold(std::shared_ptr<base::Doorbell> bell, std::uint64_t batch_frames,
                     std::shared_ptr<std::atomic<std::uint64_t>> latest_end) {
  std::lock_guard lock(mutex_);
  bell_ = std::move(bell);
  latest_end_ = std::move(latest_end);
  batch_frames_ = std::max<std::uint64_t>(batch_frames, 1);
  held_frames_ = 0;
}

void ChunkPace::release() {
  std::lock_guard lock(mutex_);
  bell_.reset();
  latest_end_.reset();
}

float ChunkPace::peak_of(std::span<const float> samples) {
  float peak = 0;
  for (float s : samples)
    if (std::isfinite(s)) peak = std::max(peak, std::abs(s));
  return peak;
}

void ChunkPace::sent(std::size_t frames, float peak, std::uint64_t end_ns) {
  last_sent_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  std::shared_ptr<base::Doorbell> ring;
  {
    std::lock_guard lock(mutex_);
    if (!bell_) return;
    if (latest_end_) latest_end_->store(end_ns);
    held_frames_ += frames;
    if (held_frames_ >= batch_frames_) {
      held_frames_ = 0;
      ring = bell_;
    }
  }
  LAST_INPUT_LEVEL.store(peak);
  if (ring) ring->ring();
}

std::optional<std::chrono::steady_clock::time_point> ChunkPace::last_sent() const {
  const std::int64_t ns = last_sent_ns_.load(std::memory_order_acquire);
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ns));
}

MicrophoneStream::Clock::time_point MicrophoneStream::last_audio() const {
  const auto sent = pace_ ? pace_->last_sent() : std::nullopt;
  return sent ? *sent : last_delivery_;
}

std::optional<RecvFailed> MicrophoneStream::check_failed() {
  if (watch_restarts_ && SERVICE_RESTARTS.load(std::memory_order_acquire) != restart_generation_)
    return RecvFailed{"PulseAudio service restarted"};
  if (auto text = failures_.try_recv()) return RecvFailed{std::move(*text)};
  return std::nullopt;
}

void MicrophoneStream::hang(const std::shared_ptr<base::Doorbell>& bell) {
  bell_ = bell;
  if (held_) {
    pace_->hold(bell, std::uint64_t(sample_rate_) * 2, latest_end_);
  } else {
    chunks_.hang(bell);
  }
  failures_.hang(bell);
}

void MicrophoneStream::hold_audio(bool held, std::shared_ptr<std::atomic<std::uint64_t>> latest_end) {
  if (!pace_ || !bell_ || held == held_) return;
  held_ = held;
  if (held) {
    latest_end_ = std::move(latest_end);
    chunks_.hang(nullptr);
    // Two seconds a wake: well inside the stall check, and a press drains what waits first.
    pace_->hold(bell_, std::uint64_t(sample_rate_) * 2, latest_end_);
    if (stream_) stream_->stretch_buffers(kHeldBufferMultiple);
  } else {
    if (stream_) stream_->stretch_buffers(1);
    pace_->release();
    latest_end_.reset();
    chunks_.hang(bell_);
  }
}

void MicrophoneStream::set_stall_after(std::chrono::nanoseconds after) {
  if (stall_timeout_) stall_timeout_ = after;
}

std::optional<MicrophoneStream::Clock::time_point> MicrophoneStream::stall_deadline() {
  if (!stall_timeout_) return std::nullopt;
  std::lock_guard lock(last_delivery_mutex_);
  return last_audio() + *stall_timeout_;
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
    delivered_ = true;
    if (stall_timeout_) {
      std::lock_guard lock(last_delivery_mutex_);
      last_delivery_ = Clock::now();
    }
    return std::move(*got);
  }
  if (got.error() == base::RecvTimeoutError::disconnected) return RecvFailed{"microphone audio channel disconnected"};
  if (stall_timeout_) {
    std::lock_guard lock(last_delivery_mutex_);
    if (Clock::now() - last_audio() >= *stall_timeout_) return RecvFailed{"microphone stopped delivering audio", true};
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
