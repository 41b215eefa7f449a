#pragma once
// One cue's preview button of a sound set: "Start", "Stop", "Done" or "Error", inverted while
// that cue of that set is the one heard.

#include <cstdint>

#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// The cue names in button order; a button is keyed by its cue's English name.
inline constexpr std::string_view kCueNames[] = {"Start", "Stop", "Done", "Error"};

// Whether the set has this cue to hear: sets 1 (Classic) and 6 (Thock) have no Done sound.
bool cue_playable(std::uint8_t set, std::uint8_t cue);

// The button of `cue` of `set`; a press asks the window state to preview it. A cue without a
// sound is faint, takes no focus and does nothing.
kivra::el::El sound_cue_button(const ViewContext& context, std::uint8_t set, std::uint8_t cue, bool previewing);

}  // namespace tavrin::kivra_ui::pieces
