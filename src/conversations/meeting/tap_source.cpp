#include "meeting/tap_source.hpp"

namespace tavrin::meeting {
namespace {

constexpr auto kFirstWait = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(3);
constexpr std::uint32_t kRate = 16000;

}  // namespace

TapSource::TapSource(base::Receiver<std::vector<float>> buffers, std::shared_ptr<TapHealth> health,
                     Resample resample, Clock clock)
    : buffers_(std::move(buffers)),
      health_(std::move(health)),
      resample_(std::move(resample)),
      clock_(std::move(clock)),
      last_delivered_(health_->delivered.load()),
      last_change_(clock_()) {}

std::optional<std::string> TapSource::pump(const Sink& sink) {
  std::vector<float> samples;
  bool gone = false;
  if (auto first = buffers_.recv_timeout(kFirstWait)) {
    samples = std::move(*first);
    for (;;) {
      auto next = buffers_.try_recv();
      if (!next) {
        gone = next.error() == base::TryRecvError::disconnected;
        break;
      }
      samples.insert(samples.end(), next->begin(), next->end());
    }
  } else {
    gone = first.error() == base::RecvTimeoutError::disconnected;
  }
  // What the tap queued before it went away still reaches the recording.
  if (!samples.empty()) {
    const std::vector<float> converted = resample_(samples);
    if (!converted.empty()) sink(kRate, converted);
  }
  if (gone) return "system audio tap disconnected";
  if (health_->unsupported_buffer.load()) return "system audio tap delivered an unsupported buffer";
  const std::uint64_t delivered = health_->delivered.load();
  const auto now = clock_();
  if (delivered != last_delivered_) {
    last_delivered_ = delivered;
    last_change_ = now;
  } else if (now - last_change_ > kStallLimit) {
    return "system audio tap stopped delivering audio";
  }
  return std::nullopt;
}

}  // namespace tavrin::meeting
