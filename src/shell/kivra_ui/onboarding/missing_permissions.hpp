#pragma once
// The permissions still missing: the window host keeps in its asked-for lists (microphone, paste
// keystroke, system audio, screen) only those that do not work yet.

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin::kivra_ui::onboarding {
// Keeps, in order, kind 0 while `first` is set, kind 1 while `second` is set, kind 2 while
// `third` is clear, and every other kind while screen recording is not granted (asked once, and
// only when such a kind is listed).
void retain_missing_permissions(std::vector<std::uint8_t>& kinds, bool first, bool second, bool third,
                                const std::function<bool()>& screen_recording_granted);

}  // namespace tavrin::kivra_ui::onboarding
