#pragma once
// The handlers behind the settings pages' menus and buttons: each changes one setting and saves
// at once, or hands the change to the running app.

#include <cstddef>
#include <string>
#include <string_view>

#include "kivra_ui/shortcut_recorder.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::general {

// The build's update channel: "stable" unless the build names another.
std::string_view channel_name();

void choose_volume(DesktopWindowState& state, std::size_t index);
void choose_update_channel(DesktopWindowState& state, std::size_t index, std::string_view build_channel = channel_name());
void choose_recording_audio(DesktopWindowState& state, std::size_t index);
void choose_indicator_position(DesktopWindowState& state, std::size_t index);
// The dictation shortcut's one modifier on another side; none for a shortcut that is not one
// modifier alone, or when that variant is taken.
std::optional<RecordedShortcut> single_modifier_on_side(const app_settings::AppSettings& settings, ShortcutSlot slot,
                                                        app_settings::hotkeys::ModifierSide side);
void choose_shortcut_side(DesktopWindowState& state, std::size_t index);
void choose_reminder_lead(DesktopWindowState& state, std::size_t index);
void toggle_calendar_exclusion(DesktopWindowState& state, const std::string& calendar);
// Signed in, the running app changes the language (its cloud account follows); else it is saved.
void set_transcription_language(DesktopWindowState& state, const std::string& code, bool signed_in);
void choose_language(DesktopWindowState& state, std::size_t index, const std::vector<std::string>& codes);

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::labs {

// Switches a Labs feature and saves, unless the administrator's policy holds it.
void toggle_feature(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags);

}  // namespace tavrin::kivra_ui::labs
