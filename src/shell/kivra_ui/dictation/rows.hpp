#pragma once
// The Dictation page's rows: the basics group (the shortcut and how it is held, the cancel and
// second shortcuts, the language with its detection, the replacements and the microphone mode)
// and the extras under the Advanced fold (the shortcut side, enable on launch, paste last, other
// audio while dictating, the HUD's position, terminal paste and the clipboard note). Every switch
// and choice collects the settings, changes one value and saves.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::dictation {

// What a settings switch runs once its save worked, with the value the setting had.
using AfterFlip = std::function<void(DesktopWindowState& state, bool was)>;
// A settings switch's press: flips the saved value of `setting`, whatever the switch shows, in a
// collected record that it saves, then runs `after`. Two presses before a rebuild restore it.
void flip_setting_press(DesktopWindowState& state, kivra::el::tx::Tx& tx, bool app_settings::AppSettings::*setting,
                        const AfterFlip& after);

// The Shortcut mode row: "Tap", "Hold", "Double-tap" or "Hold or double-tap", and the button that
// opens the sheet where the modes are chosen.
kivra::el::El shortcut_mode_row(const DesktopWindowState& state, const ViewContext& context);
// The group `basics` with the rows the query finds; none when it finds none.
std::optional<kivra::el::El> dictation_basics(const DesktopWindowState& state, const ViewContext& context,
                                              std::vector<kivra::el::El>& layers, const std::string& query);
// The extras the query finds, in order, for the caller's group.
std::vector<kivra::el::El> dictation_extras(const DesktopWindowState& state, const ViewContext& context,
                                            std::vector<kivra::el::El>& layers, const std::string& query);
// The translated labels of the behaviours, in the order given.
std::vector<std::string> audio_behavior_labels(std::span<const app_settings::RecordingAudioBehavior> behaviors);
// Whether the Shortcut side row applies: one modifier alone, held on one side or either.
bool offers_shortcut_side(const app_settings::AppSettings& settings);

}  // namespace tavrin::kivra_ui::dictation
