#pragma once
// While the capture capsule asks for a permission, a short thread "capture-permission" polls
// that permission once a second for at most two minutes and tells the capsule its state, so the
// capsule can move on as soon as the user grants it. One thread at a time: a later call only
// switches the permission it watches.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "capture_host/screen_access.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {

// The permission to watch.
inline constexpr std::uint8_t kWatchScreenRecording = 0;
inline constexpr std::uint8_t kWatchMicrophone = 1;
inline constexpr std::uint8_t kWatchAccessibility = 2;  // accessibility and event posting
inline constexpr std::uint8_t kStopWatching = 255;

// The state sent to the capsule.
inline constexpr std::uint8_t kPermissionGranted = 3;
inline constexpr std::uint8_t kPermissionUnknown = 2;
inline constexpr std::uint8_t kPermissionMissing = 0;

// One capsule update: the watched kind, and its state once it has been looked at.
struct PermissionUpdate {
  std::uint8_t kind = 0;
  std::optional<std::uint8_t> state;
  friend bool operator==(const PermissionUpdate&, const PermissionUpdate&) = default;
};

// The capsule overlay as the watch reaches it: `update` queues an update and wakes the overlay;
// callable from any thread.
struct CapsuleOverlay {
  std::function<void(const PermissionUpdate&)> update;
};

// Where the states come from; an empty function is the platform's.
struct PermissionChecks {
  std::function<bool()> screen_capture_usable;
  std::function<capture_host::screen_access::Status()> screen_access;
  std::function<std::uint32_t()> setup_state;  // the setup state word, low byte 0
};

struct PermissionWatch {
  std::shared_ptr<CapsuleOverlay> overlay;
  PermissionChecks checks;
  // Empty: the real sleep and clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Installs the capsule and its checks (the capsule does it when it is created).
void install_permission_watch(PermissionWatch watch);

// Handed to the capture capsule: tells the capsule what it waits for, and watches `kind` (one of
// the kinds above) on the running thread or a new one.
void watch_permission(std::uint8_t kind);

// Body of the "capture-permission" thread.
void permission_watch_loop(std::shared_ptr<CapsuleOverlay> overlay);

// Whether a watch thread runs.
bool permission_watch_running();

}  // namespace tavrin::kivra_ui::capture_capsule::feed
