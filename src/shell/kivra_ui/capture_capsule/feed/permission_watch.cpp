#include "kivra_ui/capture_capsule/feed/permission_watch.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "system_setup/setup_state.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {

namespace {

constexpr auto kPoll = std::chrono::seconds(1);
constexpr auto kLimit = std::chrono::seconds(120);

std::mutex watched_mutex;
std::uint8_t watched = kStopWatching;
std::atomic<bool> running{false};

std::mutex install_mutex;
PermissionWatch installed;

PermissionWatch current() {
  const std::scoped_lock lock(install_mutex);
  return installed;
}

std::uint8_t watched_kind() {
  const std::scoped_lock lock(watched_mutex);
  return watched;
}

std::uint8_t state_of(std::uint8_t kind, const PermissionChecks& checks) {
  namespace screen = capture_host::screen_access;
  auto setup = [&] { return checks.setup_state ? checks.setup_state() : desktop::onboarding::setup_state_with(0); };
  switch (kind) {
    case kWatchScreenRecording: {
      // The capture library's own answer, without a new probe: the watch polls every second.
      const bool usable = checks.screen_capture_usable ? checks.screen_capture_usable()
                                                       : marvex_capture::capture::platform::screen_capture_usable(false);
      if (usable) return kPermissionGranted;
      switch (checks.screen_access ? checks.screen_access() : screen::permission_status()) {
        case screen::Status::granted: return kPermissionGranted;
        case screen::Status::unknown: return kPermissionUnknown;
        case screen::Status::missing: return kPermissionMissing;
      }
      return kPermissionMissing;
    }
    case kWatchMicrophone: return ((setup() >> 8) & 3) == 0 ? kPermissionGranted : kPermissionMissing;
    case kWatchAccessibility:
      return (setup() & desktop::onboarding::kNoEventPostingBit) == 0 ? kPermissionGranted : kPermissionMissing;
    default: return kPermissionMissing;
  }
}

}  // namespace

void install_permission_watch(PermissionWatch watch) {
  const std::scoped_lock lock(install_mutex);
  installed = std::move(watch);
}

bool permission_watch_running() { return running.load(); }

void watch_permission(std::uint8_t kind) {
  const PermissionWatch watch = current();
  if (watch.overlay && watch.overlay->update) watch.overlay->update(PermissionUpdate{kind, std::nullopt});
  {
    const std::scoped_lock lock(watched_mutex);
    watched = kind;
  }
  if (running.exchange(true)) return;  // the running thread picks the new kind up
  auto thread = base::try_spawn("capture-permission", [overlay = watch.overlay] { permission_watch_loop(overlay); });
  if (!thread) {
    running.store(false);
    BASE_WARN("tavrin::kivra_ui::capture_capsule::feed", "could not watch a capture permission",
              {"error", thread.error().alternate()});
    return;
  }
  // The thread ends on its own: on a grant, on the stop kind or after the time limit.
  thread->detach();
}

void permission_watch_loop(std::shared_ptr<CapsuleOverlay> overlay) {
  const PermissionWatch watch = current();
  auto now = [&] { return watch.now ? watch.now() : std::chrono::steady_clock::now(); };
  const auto started = now();
  while (now() - started < kLimit) {
    const std::uint8_t kind = watched_kind();
    if (kind == kStopWatching) break;
    const std::uint8_t state = state_of(kind, watch.checks);
    if (overlay && overlay->update) overlay->update(PermissionUpdate{kind, state});
    if (state == kPermissionGranted) break;
    if (watch.sleep) {
      watch.sleep(kPoll);
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
  running.store(false);
}

}  // namespace tavrin::kivra_ui::capture_capsule::feed
