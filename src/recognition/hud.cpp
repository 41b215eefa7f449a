#include "recognition/hud.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin::recognition::hud {

void MainLoopLink::install(std::shared_ptr<AppHandle> handle, std::function<void()> drain) {
  std::lock_guard lock(mutex_);
  handle_ = std::move(handle);
  drain_ = std::move(drain);
}

void MainLoopLink::wake() {
  std::shared_ptr<AppHandle> handle;
  std::function<void()> drain;
  {
    std::lock_guard lock(mutex_);
    handle = handle_;
    drain = drain_;
  }
  if (!handle) {
    wake_pending_->store(false, std::memory_order_release);
    return;
  }
  handle->update([drain = std::move(drain), pending = wake_pending_] {
    // Cleared before draining, so that a post arriving meanwhile queues the next wake-up.
    pending->store(false, std::memory_order_release);
    if (drain) drain();
  });
}

void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link) {
  if (!sender.try_send(message)) return;
  if (!link || link->closed_.load(std::memory_order_acquire)) return;
  if (link->wake_pending_->exchange(true, std::memory_order_acq_rel)) return;
  link->wake();
}

void post_level(kivra_hud::HudSender& sender, std::span<const float> samples, MainLoopLink* link) {
  if (samples.empty()) return;
  double squares = 0;
  float peak = 0;
  for (float sample : samples) {
    squares += static_cast<double>(sample) * sample;
    const float magnitude = std::fabs(sample);
    if (magnitude > peak) peak = magnitude;  // a NaN never compares greater
  }
  const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
  post(sender, kivra_hud::HudUpdate::level(rms, peak), link);
}

}  // namespace tavrin::recognition::hud
