#pragma once
// The meeting choices that the meeting capsules save at once, outside the settings window: the
// standing answer for calls of a meeting app, and the corner of the recording capsule.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "app_settings/value_sets.hpp"
#include "base/report.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings::meetings {

// Which half of a settings edit failed.
enum class EditStage : std::uint8_t { load, save };
struct EditFailure {
  EditStage stage;
  base::Report report;
};

// Changes the meeting section of freshly loaded settings; true when it changed something.
using MeetingChange = std::function<bool(MeetingSettings&)>;

// One load-change-save turn of the settings store, which the caller runs under the
// process-wide settings write lock: load the settings afresh, run the change on their meeting
// section, and save and apply the whole settings only when the change reports true. Result:
// whether they were saved. Loading afresh keeps every other value as the store read it, and
// two edits in a row each keep the other's change.
using SettingsEditor = std::function<std::expected<bool, EditFailure>(const MeetingChange&)>;

// The settings store's editor: one load-change-save turn (`persistence::update_settings`) on the
// settings at `path` under `flags`, then the saved settings are applied to the running process.
SettingsEditor store_editor(std::filesystem::path path, policy::PolicyFlags flags);
// The same for "settings.json" in the app data folder under the administrator policy; a data
// folder that cannot be found fails the load.
SettingsEditor store_editor();

// Puts `choice` into `providers`: the first entry with its key takes its policy (the stored
// label stays), else the choice is appended. True when the list changed.
bool set_provider_choice(std::vector<MeetingProviderChoice>& providers,
                         MeetingProviderChoice choice);

// Saves a provider choice made from a capsule's offer. Failures are logged, never returned:
// the caller updates the running app's copy regardless.
void save_provider_choice(const SettingsEditor& edit, MeetingProviderChoice choice);
void save_provider_choice(MeetingProviderChoice choice);  // through `store_editor()`

// Saves the corner the recording capsule was moved to; nothing is written when it is already
// there. Failures are logged.
void save_indicator_corner(const SettingsEditor& edit, MeetingIndicatorCorner corner);
void save_indicator_corner(MeetingIndicatorCorner corner);  // through `store_editor()`

// The update that puts a provider choice into the running app's copy of the settings. It
// always reports the state as changed, whatever the list did.
struct ProviderChoiceUpdate {
  MeetingProviderChoice choice;

  bool run(std::vector<MeetingProviderChoice>& providers) &&;
};

// A call app as the meetings choices name it: the key of its "providers" entry and its label.
struct KnownCallApp {
  std::string_view key;
  std::string_view label;
};
// The eight built-in call apps, then, with `more_call_apps`, the ten further ones.
std::span<const KnownCallApp> known_call_apps(bool more_call_apps);

}  // namespace tavrin::app_settings::meetings
