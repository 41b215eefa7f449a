#pragma once
// Screen access: whether the app may read the screen, and a cache of the last fresh check.
// On X11 every client of the display may read the screen, so the platform check answers granted
// and usable wherever a display is reachable; tests install their own check.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin::capture_host::screen_access {

enum class Access : std::uint8_t { granted_usable, granted_needs_restart, not_granted };

// A fresh look at the platform (never fails).
Access check_afresh();
// Whether screen capture is usable right now without a fresh check (the last remembered answer,
// else the platform's quick answer).
bool usable();
// The system's quick preflight answer: whether access is granted.
bool preflight();

struct Remembered {
  std::chrono::steady_clock::time_point at;
  std::uint32_t counter = 0;
  Access access = Access::not_granted;
};
// The cache of the last fresh check, if any.
std::optional<Remembered> remembered();

// Runs a fresh check on a thread of its own, stores its time and result in the cache (resetting
// the counter to 0) and returns the result.
Access recheck_and_remember();

// The screen-recording permission as the capture capsule shows it while it waits for a grant.
enum class Status : std::uint8_t { granted, unknown, missing };
// A fresh check, as a permission state: access granted (usable now or after a restart) is
// granted, anything else missing.
Status refresh_status();

// Replaces the platform's checks (tests); null restores them. Also clears the cache.
struct Checks {
  std::function<Access()> check_afresh;
  std::function<bool()> preflight;
};
void install_checks_for_tests(std::optional<Checks> checks);

}  // namespace tavrin::capture_host::screen_access
