#pragma once
// Choosing the dictation language a keyboard input source switches to: what the Language pop-up
// of each of the General page's keyboard rows records and saves.

#include <optional>
#include <string>

#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

// Records the input source's language (none: "Don't switch", which removes its mapping) in the
// window's settings with its pending edits and saves them; returns whether the save worked.
bool set_input_source_language(DesktopWindowState& state, const std::optional<std::string>& language,
                               const std::string& input_source_id);
// The handler of one item of a row's "Language" pop-up: closes the pop-up, then records and
// saves. It saves on every pick, also one that changes nothing.
bool pick_input_source_language(const std::string& input_source_id, const std::optional<std::string>& language,
                                DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general
