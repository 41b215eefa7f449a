#pragma once
// The time of the input event being dispatched on this thread, and the arrival of the latest one.
// Handlers read it to know when the user acted, not when the event was handled.

#include <chrono>
#include <optional>

namespace kivra::input::time {

using Instant = std::chrono::steady_clock::time_point;

// Installs `value` as the current input event time and returns the previous one.
std::optional<Instant> scope(std::optional<Instant> value);
std::optional<Instant> current();

// Installs an event's time for as long as it lives and puts the previous one back, so nested
// deliveries restore each other's time.
class Scope {
 public:
  explicit Scope(std::optional<Instant> value) : saved_(scope(value)) {}
  ~Scope() { scope(saved_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::optional<Instant> saved_;
};

void note_input_arrival(Instant at);
std::optional<Instant> latest_input_arrival();

// A native event's time stamp as an instant: `now` less the time since the stamp, when that is
// a finite positive span; else `now`.
Instant event_instant(Instant now, double uptime_seconds, double stamp_seconds);

}  // namespace kivra::input::time
