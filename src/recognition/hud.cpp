#include "recognition/hud.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace tavrin::recognition::hud {

namespace {

struct MainLoop {
  std::mutex mutex;
  std::shared_ptr<AppHandle> handle;
  std::function<void()> drain;
};

MainLoop& main_loop() {
  static MainLoop loop;
  return loop;
}

void wake_main_loop() {
  MainLoop& loop = main_loop();
  std::shared_ptr<AppHandle> handle;
  std::function<void()> drain;
  {
    std::lock_guard lock(loop.mutex);
    handle = loop.handle;
    drain = loop.drain;
  }
  if (!handle) {
    WAKE_PENDING.store(false, std::memory_order_release);
    return;
  }
  handle->update([drain = std::move(drain)] {
    // Cleared before draining, so that a post arriving meanwhile queues the next wake-up.
    WAKE_PENDING.store(false, std::memory_order_release);
    if (drain) drain();
  });
}

}  // namespace

void install_main_loop(std::shared_ptr<AppHandle> handle, std::function<void()> drain) {
  MainLoop& loop = main_loop();
  std::lock_guard lock(loop.mutex);
  loop.handle = std::move(handle);
  loop.drain = std::move(drain);
}

void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message) {
  if (!sender.try_send(message)) return;
  if (HUD_CLOSED.load(std::memory_order_acquire)) return;
  if (WAKE_PENDING.exchange(true, std::memory_order_acq_rel)) return;
  wake_main_loop();
}

void post_level(kivra_hud::HudSender& sender, std::span<const float> samples) {
  if (samples.empty()) return;
  double squares = 0;
  float peak = 0;
  for (float sample : samples) {
    squares += static_cast<double>(sample) * sample;
    const float magnitude = std::fabs(sample);
    if (magnitude > peak) peak = magnitude;  // a NaN never compares greater
  }
  const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
  post(sender, kivra_hud::HudUpdate::level(rms, peak));
}

}  // namespace tavrin::recognition::hud
