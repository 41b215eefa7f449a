#pragma once
// The Sounds dialog: a mock screen where the HUD miniature acts out the sounds, the set being
// heard with a chip per cue, the seven sound sets to choose and preview, and a Close button. It
// floats over the main window while the window state's Sounds layer is open.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::sound_sets {

// A set's name as shown ("Tavrin signature", "Classic", "Click", "Soft tone", "Wood", "Warm synth",
// "Thock"), translated, and its item key ("set-signature" to "set-thock").
std::string set_name(std::uint8_t set);
std::string set_key(std::uint8_t set);

// One list item per set in `sets`: its name with a Play or Stop button and its description; the
// saved set is selected. Pressing an item chooses its set, its button toggles the set's preview.
std::vector<kivra::el::El> set_rows(const ViewContext& context, const DesktopWindowState& state,
                                    const std::vector<std::uint8_t>& sets);
// The chips of the four cues of `set` ("Start", "Stop", "Done", "Error"), the sounding one
// highlighted; pressing one plays that cue.
kivra::el::El cue_chips(const ViewContext& context, std::uint8_t set, std::optional<std::uint8_t> sounding);

// The scrim and the dialog while the Sounds layer is open; nothing otherwise.
std::vector<kivra::el::El> dialog(const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::sound_sets
