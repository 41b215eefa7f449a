#pragma once
// The General page's keyboard rows: which dictation language each keyboard input source
// switches to.

#include <optional>
#include <string>
#include <string_view>

#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

// Every run of white space made one space, none at either end; nothing when no text is left.
std::optional<std::string> collapse_whitespace(std::string_view text);

}  // namespace tavrin::kivra_ui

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
