#pragma once
// Settings as settings-get reports them (value, kind, choices, writability, availability), the
// capability a key needs from the operating system, and the checks that settings-set runs
// before it changes anything.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"
#include "control/failure.hpp"
#include "control/setting_value.hpp"
#include "control/settings/catalogue.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::control::settings {

// The capability the first matching rule names for `key`; none when the key needs nothing.
std::optional<std::string_view> requirement_of(std::string_view key);

// The twelve capability names, in name order.
extern const std::array<std::string_view, 12> CAPABILITY_NAMES;
// Whether this operating system has the capability. On Linux: "keyboard_language",
// "launch_at_login", "listener_control", "meetings", "modifier_sides", "practice_dictation" and
// "terminal_paste"; not "browser_call_sites", "calendar", "dock_icon", "permissions" or
// "share_shortcut", nor any other name.
bool platform_has(std::string_view capability);
// Every capability with this system's answer.
std::map<std::string, bool> capabilities();

// One entry as settings-get reports it, from the settings in their JSON form. Never fails: an
// absent value and an unreadable shortcut are null.
SettingValue setting_value(const SettingSpec& spec, const base::json::Value& settings_json, policy::PolicyFlags flags);
SettingValue setting_value(const SettingSpec& spec, const base::json::Value& settings_json);

// Whether settings-set may change `key` here: the Annotate and Labs locks, the Labs feature
// being offered, the Meetings lock, then the capability. A key outside the catalogue passes
// (it is refused later as unknown).
std::expected<void, ControlFailure> check_changeable(std::string_view key, policy::PolicyFlags flags,
                                                     const labs::Offering& offering);
std::expected<void, ControlFailure> check_changeable(std::string_view key);

// The ids of the Labs features switched on in `settings` that this system offers, in number
// order; the playground never.
std::vector<std::string> switched_on_labs(const app_settings::AppSettings& settings, const labs::Offering& offering);

}  // namespace tavrin::control::settings
