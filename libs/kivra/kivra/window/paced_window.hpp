#pragma once
// The parts of a native window that pacing needs, as plain values: the first-frame gate that
// holds a new window back until its first frame is ready, the launch-time frame latency, the
// display link's next tick and the surface's size. The host's native window wraps them.

#include <chrono>
#include <cstdint>
#include <optional>

#include "kivra/gpu/surface.hpp"
#include "kivra/window/missed.hpp"

namespace kivra::window::win {

using pacing::Duration;
using pacing::Instant;

inline constexpr Duration kRevealLimit = std::chrono::seconds(2);
inline constexpr Duration kReadyLimit = std::chrono::seconds(1);

struct FirstFrame {
  std::optional<Instant> started;  // when the reveal was prepared
  Instant reveal_deadline{};
  std::optional<Instant> ready_limit;  // by when the window counts as ready
  bool frame_ready = false;            // a drawn frame waits to be revealed (the caller sets it)
  bool reveal_requested = false;
  bool done = false;  // the gate has finished (the caller sets it)

  static FirstFrame opened(Instant now);
  Instant prepare(Instant now);
  // True: reveal now.
  bool request_reveal(bool busy, bool shown, Instant now);
  std::optional<Instant> missed(Instant now, Duration& backoff);
  std::optional<Instant> ready_deadline() const;
  void skipped(Instant now);
  bool ready_due(Instant now) const;
};

// The launch draws with a frame latency of 1 so that the first frames reach the screen at once,
// and goes back to the configured latency once it settled.
struct LaunchDrawables {
  bool settled = false;
  std::uint32_t steady = 2;
  std::optional<Instant> first;

  // The steady value once: after a whole second since the first call, or at once when idle.
  std::optional<std::uint32_t> settle(bool idle, Instant now);
};

// The display link of a window: its display's nominal period and whether it runs.
struct LinkPace {
  Duration period = std::chrono::nanoseconds(16'666'666);
  bool running = false;
  bool cap_60hz = true;
};

inline constexpr Duration k60HzPeriod = std::chrono::nanoseconds(16'666'666);

// None without a running link; faster displays are held to 60 Hz while the cap is on.
std::optional<Instant> next_tick(const std::optional<LinkPace>& link, Instant now);

// Clamps the size to at least 1 by 1; false (nothing configured) when it is the configured size.
// A refused configuration is printed and leaves `config` at the size the surface has.
bool resize_surface(gpu::Surface& surface, gpu::Device& device, gpu::SurfaceConfiguration& config,
                    std::uint32_t width, std::uint32_t height);

}  // namespace kivra::window::win

namespace kivra::window::launch_drawables {
using win::LaunchDrawables;
}  // namespace kivra::window::launch_drawables
