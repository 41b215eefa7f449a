#pragma once
// Other audio while dictating, as two of the Dictation page's rows set it: what happens to it
// ("Mute", "Lower audio", "Pause media", "Do nothing"), and, while it is lowered, the "Lower to"
// slider.

#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::dictation {

// The rows that the search query finds, the open choice's list after its row.
std::vector<kivra::el::El> recording_audio_rows(const DesktopWindowState& state, const ViewContext& context,
                                                std::vector<kivra::el::El>& layers, const std::string& query);
// The duck volume the slider shows: the pending value while a drag is pending, else the saved one.
float shown_duck_volume(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::dictation
