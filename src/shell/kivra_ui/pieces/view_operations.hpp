#pragma once
// Small operations of the views: the permissions the onboarding still lists, and joining the
// text of notes blocks.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::kivra_ui {

namespace onboarding {
// Keeps, in order, kind 0 while `first` is set, kind 1 while `second` is set, kind 2 while
// `third` is clear, and every other kind while screen recording is not granted (asked once, and
// only when such a kind is listed).
void retain_missing_permissions(std::vector<std::uint8_t>& kinds, bool first, bool second, bool third,
                                const std::function<bool()>& screen_recording_granted);
}  // namespace onboarding

// The blocks' texts joined with an empty line between two blocks.
std::string join_blocks(std::span<const std::string> block_texts);

}  // namespace tavrin::kivra_ui
