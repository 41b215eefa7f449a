#pragma once
// Keeps the machine from idle sleep while a recording runs: a logind "idle" inhibitor lock on
// Linux. Failing to take it never stops a recording.

#include <cstdint>
#include <optional>

#include "base/report.hpp"

namespace tavrin::audio::idle_sleep {

// The lock taken for one recording, or nothing when it could not be taken. Released once, by
// its owner; a guard dropped unreleased gives its lock back too.
class IdleSleepGuard {
 public:
  IdleSleepGuard() = default;
  explicit IdleSleepGuard(std::optional<int> assertion) : assertion_(assertion) {}
  IdleSleepGuard(IdleSleepGuard&& other) noexcept : assertion_(std::exchange(other.assertion_, std::nullopt)) {}
  IdleSleepGuard& operator=(IdleSleepGuard&& other) noexcept;
  ~IdleSleepGuard() { release(); }

  bool holds() const { return assertion_.has_value(); }
  void release();

 private:
  std::optional<int> assertion_;
};

// Never fails: a failure is logged (once per process) and gives a guard without a lock.
IdleSleepGuard prevent_idle_sleep();

namespace platform {
base::Result<int> create_assertion();
void release_assertion(int assertion);
}  // namespace platform

}  // namespace tavrin::audio::idle_sleep
