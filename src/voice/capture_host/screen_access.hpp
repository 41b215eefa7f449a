#pragma once
// Screen access: whether the app may read the screen, as one process-wide answer refreshed in
// the background at most every 2 s, and a slow fresh check for the moments that need certainty.
// Linux has no Screen Recording permission: the preflight answers yes when the X display opens
// and the session is not Wayland, the helper's "permissions" report says whether the helper can
// open the display, and the probe reads one pixel of the root window. Tests install their own
// checks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin::capture_host::screen_access {

enum class ScreenAccess : std::uint8_t { Denied, NeedsRestart, Granted };

// The system's quick preflight answer.
bool preflight();
// The slow check: the helper's report, then the probe. Never fails; failures read as Denied.
ScreenAccess check_afresh();
// Never waits for a probe: Granted on a positive preflight, else the cached answer, starting one
// background probe ("screen-access") when the cache is older than 2 s.
ScreenAccess refresh_status();
// Granted on a positive preflight, else a fresh check on the calling thread (stored in the cache).
ScreenAccess status();
// Whether screen capture is usable right now without a fresh check (the cache, else the preflight).
bool usable();

struct Remembered {
  std::chrono::steady_clock::time_point at;
  std::uint32_t counter = 0;
  ScreenAccess access = ScreenAccess::Denied;
};
// The cache of the last completed check, if any.
std::optional<Remembered> remembered();
// `status` that always checks afresh: stores and returns the result.
ScreenAccess recheck_and_remember();

// The screen-recording permission as the capture capsule shows it while it waits for a grant.
enum class Status : std::uint8_t { granted, unknown, missing };
// `refresh_status` as a permission state: access granted (usable now or after a restart) is
// granted, anything else missing.
Status permission_status();

// Replaces the platform's checks (tests); none restores them. Also clears the cache. A check left
// empty keeps the platform's: `helper_granted` is the helper report's "screen-recording" entry
// (none when the report could not be read), `probe` whether one pixel can be read.
struct Checks {
  std::function<ScreenAccess()> check_afresh;
  std::function<bool()> preflight;
  std::function<std::optional<bool>()> helper_granted;
  std::function<bool()> probe;
  std::function<std::chrono::steady_clock::time_point()> now;
};
void install_checks_for_tests(std::optional<Checks> checks);
// How many background probes have started (tests).
std::uint64_t probes_started();

}  // namespace tavrin::capture_host::screen_access
