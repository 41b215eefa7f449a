#pragma once
// The guide to the permissions a capture needs. Linux keeps no legacy privacy entries to clean
// up, so what is left of the clean-up is the app shell's hook, which shows the user the way.

#include <cstdint>
#include <functional>

namespace tavrin::desktop::permission_guide {

// 0 Screen Recording, 1 Microphone, 2 Accessibility.
using PermissionHook = std::function<void(std::uint8_t permission)>;
// The app shell's hook; none removes it.
void set_permission_hook(PermissionHook hook);
// Called when a capture or a replay is refused for a missing permission.
void maybe_start_legacy_cleanup(std::uint8_t permission);

}  // namespace tavrin::desktop::permission_guide
