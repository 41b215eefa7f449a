#include "control/settings/reports.hpp"

#include <array>

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "app_settings/setting_key_index.hpp"
#include "base/json_record.hpp"

namespace tavrin::control::settings {

namespace {

using labs::LabsFeature;

struct Requirement {
  std::string_view prefix;
  std::string_view capability;
};

// Tried in order; "meetings.calendar." has to come before "meetings.".
constexpr Requirement kRequirements[] = {
    {"meetings.calendar.", "calendar"},
    {"meetings.", "meetings"},
    {"labs.live_chapters", "meetings"},
    {"labs.subtitle_export", "meetings"},
    {"labs.stop_when_call_ends", "meetings"},
    {"labs.more_call_apps", "meetings"},
    {"labs.movable_meeting_capsules", "meetings"},
    {"labs.meeting_notes_vocabulary", "meetings"},
    {"labs.meeting_finished_event", "meetings"},
    {"labs.follow_live_transcript", "meetings"},
    {"show_dock_icon", "dock_icon"},
    {"labs.hide_menu_bar_icon", "dock_icon"},
    {"keyboard_language.", "keyboard_language"},
    {"enable_on_launch", "listener_control"},
    {"share_dictation_shortcut", "share_shortcut"},
};

// What Linux has: meetings record the system's audio through a PulseAudio monitor source, X11
// tells left from right modifiers and reports layout changes, autostart entries launch at login,
// and the listener is started and stopped from the window; the calendars are the iCalendar files
// the calendar bridge reads. There is no Dock, no permission prompts, no browser call names and
// no shortcut sharing.
constexpr std::string_view kLinuxCapabilities[] = {
    "calendar",       "keyboard_language",  "launch_at_login", "listener_control",
    "meetings",       "modifier_sides",     "practice_dictation", "terminal_paste",
};

ControlFailure managed(std::string_view key, std::string_view why) {
  return {"`" + std::string(key) + "` can't be changed: " + std::string(why), "managed"};
}

constexpr std::string_view kAnnotateManaged = "Annotate is managed by your organization";
constexpr std::string_view kLabsManaged = "Labs features are managed by your organization";
constexpr std::string_view kMeetingsManaged = "Meetings are managed by your organization";

bool writable(const SettingSpec& spec, policy::PolicyFlags flags) {
  if (spec.read_only) return false;
  const std::uint8_t index = app_settings::setting_key_index(spec.key);
  if (index != app_settings::kNoLabsFeature) {
    if (flags.has(policy::DISABLE_LABS)) return false;
    return !(flags.has(policy::DISABLE_ANNOTATE) && index == static_cast<std::uint8_t>(LabsFeature::annotate_replay));
  }
  if (spec.key == "capture.enabled") return !flags.has(policy::DISABLE_ANNOTATE);
  if (spec.key == "meetings.enabled") return !flags.has(policy::DISABLE_MEETINGS);
  return true;
}

base::json::Value reported_value(const SettingSpec& spec, const base::json::Value& settings_json) {
  base::json::Value value = nullptr;
  try {
    const base::json::Value::json_pointer pointer(setting_pointer(spec.key));
    if (settings_json.contains(pointer)) value = settings_json.at(pointer);
  } catch (const std::exception&) {
    // A key is always a valid pointer; a settings value of another shape has no such member.
  }
  if (spec.kind.tag == KindTag::choice && spec.key == "meetings.calendar.lead_minutes") {
    return base::json::Value(base::json::to_text(value, base::json::Style::compact));
  }
  if (spec.kind.tag == KindTag::shortcut) {
    if (value.is_null()) return value;
    auto shortcut = app_settings::hotkeys::hotkey_from_value(value);
    if (!shortcut) return nullptr;
    return base::json::Value(app_settings::hotkeys::modifier_names(*shortcut));
  }
  return value;
}

}  // namespace

const std::array<std::string_view, 12> CAPABILITY_NAMES{
    "browser_call_sites", "calendar",   "dock_icon",      "keyboard_language", "launch_at_login", "listener_control",
    "meetings",           "modifier_sides", "permissions", "practice_dictation", "share_shortcut", "terminal_paste",
};

std::optional<std::string_view> requirement_of(std::string_view key) {
  for (const auto& rule : kRequirements) {
    if (key.starts_with(rule.prefix)) return rule.capability;
  }
  return std::nullopt;
}

bool platform_has(std::string_view capability) {
  for (std::string_view name : kLinuxCapabilities) {
    if (name == capability) return true;
  }
  return false;
}

std::map<std::string, bool> capabilities() {
  std::map<std::string, bool> out;
  for (std::string_view name : CAPABILITY_NAMES) out.emplace(std::string(name), platform_has(name));
  return out;
}

SettingValue setting_value(const SettingSpec& spec, const base::json::Value& settings_json, policy::PolicyFlags flags) {
  SettingValue out;
  out.key = std::string(spec.key);
  out.value = reported_value(spec, settings_json);
  out.kind = std::string(kind_name(spec.kind));
  if (spec.kind.tag == KindTag::choice) out.choices.assign(spec.kind.choices.begin(), spec.kind.choices.end());
  out.writable = writable(spec, flags);
  out.about = std::string(spec.about);
  const auto needs = requirement_of(spec.key);
  out.available = !needs || platform_has(*needs);
  return out;
}

SettingValue setting_value(const SettingSpec& spec, const base::json::Value& settings_json) {
  return setting_value(spec, settings_json, policy::managed());
}

std::expected<void, ControlFailure> check_changeable(std::string_view key, policy::PolicyFlags flags,
                                                     const labs::Offering& offering) {
  const std::uint8_t index = app_settings::setting_key_index(key);
  if (index != app_settings::kNoLabsFeature) {
    const auto feature = static_cast<LabsFeature>(index);
    if (feature == LabsFeature::annotate_replay && flags.has(policy::DISABLE_ANNOTATE)) {
      return std::unexpected(managed(key, kAnnotateManaged));
    }
    if (flags.has(policy::DISABLE_LABS)) return std::unexpected(managed(key, kLabsManaged));
    if (feature == LabsFeature::playground) {
      return std::unexpected(ControlFailure{
          "`" + std::string(key) + "` belongs to a Labs feature that only dev builds have", "unsupported"});
    }
    const bool classed = key.starts_with("labs.") || key == "capture.replay_hotkey";
    if (classed && !labs::is_offered(feature, offering)) {
      return std::unexpected(
          ControlFailure{"`" + std::string(key) + "` belongs to a Labs feature this OS doesn't have", "unsupported"});
    }
  } else if (key == "capture.enabled" && flags.has(policy::DISABLE_ANNOTATE)) {
    return std::unexpected(managed(key, kAnnotateManaged));
  } else if (key == "meetings.enabled" && flags.has(policy::DISABLE_MEETINGS)) {
    return std::unexpected(managed(key, kMeetingsManaged));
  }
  if (auto needs = requirement_of(key); needs && !platform_has(*needs)) {
    return std::unexpected(ControlFailure{"`" + std::string(key) + "` does nothing on this OS: it needs " +
                                              std::string(*needs) + ", which Tavrin has only elsewhere",
                                          "unsupported"});
  }
  return {};
}

std::expected<void, ControlFailure> check_changeable(std::string_view key) {
  return check_changeable(key, policy::managed(), labs::Offering::this_build());
}

std::vector<std::string> switched_on_labs(const app_settings::AppSettings& settings, const labs::Offering& offering) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < labs::FEATURE_COUNT; ++i) {
    const auto feature = static_cast<LabsFeature>(i);
    if (labs::is_offered(feature, offering) && labs::feature_value(feature, settings)) {
      out.emplace_back(labs::feature_id(feature));
    }
  }
  return out;
}

}  // namespace tavrin::control::settings
