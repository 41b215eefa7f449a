#pragma once
// Changing settings through control: one key from the text a person types (settings-set), or
// several from JSON values in one step (settings-apply). Both work on a copy of the settings
// record and save nothing; the caller saves and applies when the record changed.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"
#include "control/failure.hpp"
#include "control/settings/shortcut_text.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::control::settings {

// What the running app does after a save: 0 to 4 apply that history retention now (off, day,
// week, month, forever), 5 shows or hides the Dock icon, 6 tells the updater the new channel.
enum class SettingEffect : std::uint8_t {
  retention_off,
  retention_day,
  retention_week,
  retention_month,
  retention_forever,
  dock_icon,
  update_channel,
};

struct SetOutcome {
  app_settings::AppSettings settings;
  std::vector<SettingEffect> effects;
  std::string message;
};

using SlotCheck =
    std::function<std::expected<void, ControlFailure>(app_settings::hotkeys::ShortcutSlot, const Hotkey&)>;

// Reads `value` by the key's kind, writes it at the key's place in the settings' JSON form, reads
// the record back and applies the rules that span keys (shortcut collisions, double tap, agents,
// volumes, the agent-processing policy).
std::expected<SetOutcome, ControlFailure> set_setting(const app_settings::AppSettings& current, std::string_view key,
                                                      std::string_view value, const KeyNameParser& parse_key,
                                                      const SlotCheck& check_slot, policy::PolicyFlags flags);

// Several keys at once, all or nothing: each key is checked and looked up first, then the values
// are set in passes so that keys that depend on each other succeed in any order.
std::expected<SetOutcome, ControlFailure> apply_values(const app_settings::AppSettings& current,
                                                       const std::map<std::string, base::json::Value>& values,
                                                       const KeyNameParser& parse_key, const SlotCheck& check_slot,
                                                       policy::PolicyFlags flags, const labs::Offering& offering);

// Clears the model and thinking choices of the meeting agent.
void clear_agent_choices(app_settings::AppSettings& settings);

}  // namespace tavrin::control::settings
