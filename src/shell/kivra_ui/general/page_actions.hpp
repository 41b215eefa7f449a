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

// The Clear history button: the first press arms it, the second clears the history (a failure is
// the pane's error) and lists what is left.
void clear_history_action(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::history {

// The transcription of one recording in a language ("auto" detects it): the new text or the
// sentence for the user.
using TranscribeWorker = std::function<std::expected<std::string, std::string>(const std::filesystem::path&, std::string)>;

// Lists the store's entries for the pane's search, keeping the selection while it is listed.
void reload(DesktopWindowState& state);
// The retention chosen from the page's menu: the menu closes; another one than the saved is saved,
// applied to the open store (a failure is the pane's error) and the list read again.
void set_retention(DesktopWindowState& state, app_settings::HistoryRetention retention);
// Removes one entry from the store, or from the listed rows while no store is open; a failure is
// the pane's error, and the handler goes on.
void delete_entry(DesktopWindowState& state, std::uint64_t entry);
// The models "Transcribe again" offers: none while the pane's model availability is 0, else the
// one cloud model, "Tavrin"; at 2 with a host attached, only while that model serves the settings'
// language and the account is signed in.
std::vector<std::string> again_model_options(const DesktopWindowState& state);
// Transcribe again, step one, for a model from the list: with a choice of languages the choice
// waits on the settings' language; else the entry is transcribed at once.
void choose_again_model(DesktopWindowState& state, std::uint64_t entry, const std::string& model,
                        std::size_t language_count, const TranscribeWorker& worker = {});
// A language picked from the pending choice's list by its display name: the list closes, and a
// pending choice takes the language whose name it is ("auto" for detection); no match keeps it.
void choose_again_language(DesktopWindowState& state, std::string_view display_name);
// The finished run's text becomes the entry's, the old text an earlier version, when the run
// belongs to this entry; the run is then dropped.
void replace_with_again(DesktopWindowState& state, std::uint64_t entry);
// An earlier version becomes the entry's text again.
void use_version(DesktopWindowState& state, std::uint64_t entry, std::size_t version);
// Starts "tavrin-transcribe-again" over the entry's recording, unless a job runs or the history
// is not loaded; none as the language is the stored transcription language.
void transcribe_again(DesktopWindowState& state, std::uint64_t entry, const std::string& key,
                      std::optional<std::string> language, TranscribeWorker worker = {});

}  // namespace tavrin::kivra_ui::history

namespace tavrin::kivra_ui::labs {

// A Labs feature's switch, unless the administrator's policy holds it: a feature that is on first
// keeps its group open, then the saved value's opposite is saved at once; Keyboard language also
// closes the open layer, and Pause browser turned on asks the running app for browser control
// once.
void toggle_labs_feature(DesktopWindowState& state, ::tavrin::labs::LabsFeature feature, policy::PolicyFlags flags);

}  // namespace tavrin::kivra_ui::labs
