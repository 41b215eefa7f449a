#pragma once
// The three settings commands of control as the running app answers them, over a settings file:
// settings-get reports, settings-set and settings-apply change, save and apply. The running app
// calls them with its own settings path and policy; tests with a scratch file.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "control/response.hpp"
#include "control/settings/set.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::control::settings {

struct SettingsPlace {
  std::filesystem::path path;  // "settings.json"
  policy::PolicyFlags flags;
  labs::Offering offering;
  // Carries out the effects of a saved change in the running app; none: nothing to tell.
  std::function<void(SettingEffect, const app_settings::AppSettings&)> on_effect;
  // Tells the running app's parts that read the settings on their own to read them again; runs
  // after a save and before the effects. None: nothing to tell.
  std::function<void()> on_saved = nullptr;

  static base::Result<SettingsPlace> current();
};

// Every entry, or those `key` selects; the deprecated recognition hints as one text record.
ControlResponse settings_get(const SettingsPlace& place, const std::optional<std::string>& key);
// Checks, reads and sets one key from its text; saves and applies only when something changed.
ControlResponse settings_set(const SettingsPlace& place, std::string_view key, std::string_view value);
// Several keys from JSON values, all or nothing.
ControlResponse settings_apply(const SettingsPlace& place, const std::map<std::string, base::json::Value>& values);

}  // namespace tavrin::control::settings
