#include "audio/idle_sleep.hpp"

#include <atomic>

#include "base/log.hpp"
#include "platform/logind.hpp"

namespace tavrin::audio::idle_sleep {

namespace {
std::atomic<bool> warned{false};
}  // namespace

IdleSleepGuard& IdleSleepGuard::operator=(IdleSleepGuard&& other) noexcept {
  if (this != &other) {
    release();
    assertion_ = std::exchange(other.assertion_, std::nullopt);
  }
  return *this;
}

void IdleSleepGuard::release() {
  if (auto assertion = std::exchange(assertion_, std::nullopt)) platform::release_assertion(*assertion);
}

IdleSleepGuard prevent_idle_sleep() {
  auto assertion = platform::create_assertion();
  if (!assertion) {
    // Machines without logind fail every time; one warning says so.
    if (!warned.exchange(true)) {
      BASE_WARN("tavrin::audio::idle_sleep", "could not prevent idle system sleep", {"error", assertion.error().alternate()});
    } else {
      BASE_DEBUG("tavrin::audio::idle_sleep", "could not prevent idle system sleep", {"error", assertion.error().alternate()});
    }
    return IdleSleepGuard();
  }
  return IdleSleepGuard(*assertion);
}

namespace platform {

base::Result<int> create_assertion() { return ::platform::logind::inhibit("idle", "Tavrin", "Tavrin intentional recording", "block"); }

void release_assertion(int assertion) { ::platform::logind::release(assertion); }

}  // namespace platform

}  // namespace tavrin::audio::idle_sleep
