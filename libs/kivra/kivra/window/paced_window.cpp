#include "kivra/window/paced_window.hpp"

#include <algorithm>
#include <cstdio>

#include "kivra/window/surface_config.hpp"

namespace kivra::window::win {

FirstFrame FirstFrame::opened(Instant now) {
  FirstFrame gate;
  gate.ready_limit = now + kReadyLimit;
  return gate;
}

Instant FirstFrame::prepare(Instant now) {
  started = now;
  reveal_deadline = now + kRevealLimit;
  return reveal_deadline;
}

bool FirstFrame::request_reveal(bool busy, bool shown, Instant now) {
  if (shown) return true;
  if (busy) {
    frame_ready = false;  // the drawn frame is no longer current
  } else if (frame_ready) {
    return true;
  }
  reveal_requested = true;
  if (!started) prepare(now);
  return false;
}

std::optional<Instant> FirstFrame::missed(Instant now, Duration& backoff) {
  frame_ready = false;
  if (started) return std::nullopt;
  const Instant at = now + backoff;
  backoff = std::min(backoff * 2, pacing::kRetryCap);
  return at;
}

std::optional<Instant> FirstFrame::ready_deadline() const {
  if (done) return std::nullopt;
  return ready_limit;
}

void FirstFrame::skipped(Instant now) {
  if (done) return;
  ready_limit = ready_limit ? std::min(*ready_limit, now) : now;
}

bool FirstFrame::ready_due(Instant now) const { return !done && ready_limit && now >= *ready_limit; }

std::optional<std::uint32_t> LaunchDrawables::settle(bool idle, Instant now) {
  if (settled) return std::nullopt;
  if (!first) first = now;
  if (!idle && now - *first < std::chrono::seconds(1)) return std::nullopt;
  settled = true;
  return steady;
}

std::optional<Instant> next_tick(const std::optional<LinkPace>& link, Instant now) {
  if (!link || !link->running) return std::nullopt;
  Duration period = link->period;
  if (period < std::chrono::nanoseconds(16'666'667) && link->cap_60hz) period = k60HzPeriod;
  return now + period;
}

bool resize_surface(gpu::Surface& surface, gpu::Device& device, gpu::SurfaceConfiguration& config,
                    std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == config.width && height == config.height) return false;
  const auto configured_width = config.width;
  const auto configured_height = config.height;
  config.width = width;
  config.height = height;
  if (auto done = configure(surface, device, config); !done) {
    // The old swapchain stays (a display that went away refuses every configuration): the
    // configuration keeps its size, so that the next frame tries again.
    std::fprintf(stderr, "kivra: a surface refused its configuration: %s\n", done.error().message().c_str());
    std::fflush(stderr);
    config.width = configured_width;
    config.height = configured_height;
  }
  return true;
}

}  // namespace kivra::window::win
