#pragma once
// The Dictation page's rows for other audio while dictating: what happens to it ("Mute", "Lower
// audio", "Pause media", "Do nothing"), and, while it is lowered, the "Lower to" slider.

#include <span>
#include <string>
#include <vector>

#include "app_settings/settings.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/rows.hpp"

namespace tavrin::kivra_ui {

struct DesktopWindowState;

// The rows that the search query finds, the open choice's list after its row.
std::vector<kivra::el::El> recording_audio_rows(const DesktopWindowState& state, const ViewContext& context,
                                                std::vector<kivra::el::El>& layers, const std::string& query);
// The duck volume the slider shows: the pending value while a drag is pending, else the saved one.
float shown_duck_volume(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::general {

// The translated labels of the behaviours, in the order given.
std::vector<std::string> audio_behavior_labels(std::span<const app_settings::RecordingAudioBehavior> behaviors);

}  // namespace tavrin::kivra_ui::general
