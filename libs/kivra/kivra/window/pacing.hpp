#pragma once
// When a window's runtime next needs a turn. A paced wake is never earlier than one 60 Hz frame
// after the runtime's current time, so that a burst of timers cannot drive a window faster than
// it can draw.

#include <chrono>
#include <optional>

#include "kivra/runtime/runtime.hpp"

namespace kivra::window::pacing {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::nanoseconds kFrame{16'667'000};

// The origin plus the earlier of the first pending wake and the motion store's waiting time;
// none without an origin or either value, or when the value is negative or does not fit.
std::optional<Instant> next_wake(const runtime::RuntimeCore& runtime);

// `next_wake`, but no earlier than one frame after the runtime's time at its last turn (its
// override time when set): a wake that fell due while the window slept is due at once.
std::optional<Instant> paced_wake(const runtime::RuntimeCore& runtime);

}  // namespace kivra::window::pacing
