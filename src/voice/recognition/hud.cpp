#include "recognition/hud.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin::recognition::hud {

void MainLoopLink::install(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void MainLoopLink::install_ahead(std::function<void()> ahead) {
  std::lock_guard lock(mutex_);
  ahead_ = std::move(ahead);
}

void MainLoopLink::wake() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  // Outside the lock: the wake may queue work on the main loop, which may post again.
  if (wake) wake();
}

void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link) {
  if (!sender.try_send(message)) return;
  if (!link || link->closed_.load(std::memory_order_acquire)) return;
  link->wake();
}

void ahead_of_start(MainLoopLink* link) {
  if (!link || link->closed_.load(std::memory_order_acquire)) return;
  std::function<void()> ahead;
  {
    std::lock_guard lock(link->mutex_);
    ahead = link->ahead_;
  }
  if (ahead) ahead();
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
