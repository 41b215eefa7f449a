#pragma once
// The handlers behind the settings pages' menus and buttons: each changes one setting and saves
// at once, or hands the change to the running app.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/general/shortcut_recorder.hpp"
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
// The meetings agent: a new agent forgets the old one's model and effort; the check of the
// chosen agent starts with the Meetings pane's agent prober.
void choose_meeting_agent(DesktopWindowState& state, app_settings::Agent agent);

// A menu item's setter over the collected settings, saved at once after the layer closes: with a
// copy of the item's value, with the value taken over, or with none (the menu's empty item).
using OptionSetter = void (*)(app_settings::AppSettings&, std::string);
using EmptySetter = void (*)(app_settings::AppSettings&);
void choose_option(DesktopWindowState& state, const std::string& value, OptionSetter setter);
void take_option(DesktopWindowState& state, std::string&& value, OptionSetter setter);
void choose_empty_option(DesktopWindowState& state, EmptySetter setter);
// The agent-model menu's setter.
void set_agent_model(app_settings::AppSettings& settings, std::string model);

// The permission steps the main model shows, in order: 1 dictation, 2 meeting audio, 3 screen
// recording; none while the window is hidden or the model reports no permissions.
std::vector<std::uint8_t> permission_steps(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general
