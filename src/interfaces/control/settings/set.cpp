#include "control/settings/set.hpp"

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "app_settings/migrations.hpp"
#include "base/json_record.hpp"
#include "control/settings/catalogue.hpp"
#include "control/settings/reports.hpp"
#include "transcription/models.hpp"

namespace tavrin::control::settings {

namespace {

using app_settings::AppSettings;
using app_settings::hotkeys::ShortcutSlot;
using base::json::Value;

constexpr std::string_view kRecognitionHints = "transcription.recognition_hints";

std::optional<Hotkey> shortcut_in_slot(const AppSettings& settings, ShortcutSlot slot) {
  switch (slot) {
    case ShortcutSlot::dictation_hotkey: return settings.dictation_hotkey;
    case ShortcutSlot::paste_last_hotkey: return settings.paste_last_hotkey;
    case ShortcutSlot::capture_hotkey: return settings.capture.hotkey;
    case ShortcutSlot::capture_replay_hotkey: return settings.capture.replay_hotkey;
    case ShortcutSlot::second_dictation_hotkey: return settings.second_dictation_hotkey;
    case ShortcutSlot::cancel_hotkey: return settings.cancel_hotkey;
    case ShortcutSlot::screenshots_hotkey: return settings.screenshots.hotkey;
  }
  return std::nullopt;
}

ControlFailure internal(std::string message) { return {std::move(message), "internal"}; }

ControlFailure in_use(const Hotkey& shortcut) {
  return {app_settings::hotkeys::modifier_names(shortcut) + " is already in use by another Tavrin shortcut",
          "shortcut-in-use"};
}

std::expected<Value, ControlFailure> shortcut_json(std::string_view key, std::string_view text,
                                                   const KeyNameParser& parse_key) {
  auto shortcut = parse_shortcut(text, parse_key);
  if (!shortcut) return std::unexpected(invalid_value(key, shortcut.error().message));
  auto json = base::json::write_value(*shortcut);
  if (!json) return std::unexpected(internal(json.error().message()));
  return std::move(*json);
}

// Writes `value` at the key's place in the settings' JSON form and reads the record back.
std::expected<AppSettings, ControlFailure> written_back(const AppSettings& current, const SettingSpec& spec,
                                                        Value value) {
  auto json = current.to_json_value();
  if (!json) return std::unexpected(internal(json.error().message()));
  const std::string pointer_text = setting_pointer(spec.key);
  const Value::json_pointer pointer(pointer_text);
  if (!json->contains(pointer)) {
    // An optional member the writer leaves out (such as `meetings.agent` when none is chosen).
    const Value::json_pointer parent = pointer.parent_pointer();
    if (json->contains(parent) && json->at(parent).is_object()) json->at(parent)[pointer.back()] = nullptr;
  }
  if (!json->contains(pointer)) return std::unexpected(internal("`" + std::string(spec.key) + "` is missing"));
  json->at(pointer) = std::move(value);
  auto read = AppSettings::from_json(*json);
  if (!read) return std::unexpected(invalid_value(spec.key, read.error().text()));
  return std::move(*read);
}

std::expected<void, ControlFailure> shortcut_rules(const AppSettings& current, AppSettings& next, const SettingSpec& spec,
                                                   const SlotCheck& check_slot, policy::PolicyFlags flags) {
  const ShortcutSlot slot = spec.kind.slot;
  if (auto shortcut = shortcut_in_slot(next, slot)) {
    if (shortcut->key && app_settings::hotkeys::mouse_button_of(shortcut->key->code) && !next.labs.mouse_shortcuts) {
      return std::unexpected(
          invalid_value(spec.key, "mouse buttons need Labs › Mouse shortcuts: tavrin labs on mouse-shortcuts"));
    }
    if (auto alone = check_special_key_alone(*shortcut); !alone) {
      return std::unexpected(invalid_value(spec.key, alone.error().message));
    }
    if (check_slot) {
      if (auto checked = check_slot(slot, *shortcut); !checked) {
        return std::unexpected(invalid_value(spec.key, checked.error().message));
      }
    }
    if (app_settings::hotkeys::shortcut_taken(current, slot, *shortcut, flags)) {
      return std::unexpected(in_use(*shortcut));
    }
  }
  if (!next.dictation_hotkey.key) next.double_tap_only = false;
  return {};
}

std::expected<void, ControlFailure> cross_key_rules(const AppSettings& current, AppSettings& next,
                                                    const SettingSpec& spec, const SlotCheck& check_slot,
                                                    policy::PolicyFlags flags, std::vector<SettingEffect>& effects) {
  const std::string_view key = spec.key;
  if (spec.kind.tag == KindTag::shortcut) return shortcut_rules(current, next, spec, check_slot, flags);
  if (key == "meetings.agent") {
    if (next.meetings.agent != current.meetings.agent) clear_agent_choices(next);
  } else if (key == "double_tap_lock") {
    if (!next.double_tap_lock) next.double_tap_only = false;
  } else if (key == "double_tap_only") {
    if (next.double_tap_only && (!next.double_tap_lock || !next.dictation_hotkey.key)) {
      return std::unexpected(invalid_value(
          key, "a double-tap-only start needs double_tap_lock on and a dictation shortcut with a key, such as "
               "option+space"));
    }
  } else if (key == "capture.enabled") {
    if (next.capture.enabled &&
        app_settings::hotkeys::shortcut_taken(next, ShortcutSlot::capture_hotkey, next.capture.hotkey, flags)) {
      return std::unexpected(ControlFailure{
          "The capture shortcut is already in use; set capture.hotkey to another shortcut first", "shortcut-in-use"});
    }
  } else if (key == "labs.screenshots") {
    if (next.labs.screenshots &&
        app_settings::hotkeys::shortcut_taken(next, ShortcutSlot::screenshots_hotkey, next.screenshots.hotkey, flags)) {
      return std::unexpected(
          ControlFailure{"The screenshot shortcut is already in use; set screenshots.hotkey to another shortcut first",
                         "shortcut-in-use"});
    }
  } else if (key == "meetings.summaries") {
    if (next.meetings.summaries == app_settings::MeetingSummaries::agent &&
        flags.has(policy::DISABLE_AGENT_PROCESSING)) {
      return std::unexpected(ControlFailure{
          "`meetings.summaries` can't be changed: AI agent processing is managed by your organization", "managed"});
    }
  } else if (key == "sound_effect_volume") {
    // A volume of 0 turns the tones off but keeps the last audible volume.
    if (next.sound_effect_volume > 0.0F) {
      next.sound_effects = true;
    } else {
      next.sound_effects = false;
      next.sound_effect_volume = current.sound_effect_volume;
    }
  } else if (key == "keyboard_language.mappings") {
    for (const auto& [layout, language] : next.keyboard_language.mappings) {
      if (auto checked = transcription::models::check_language(language); !checked) {
        return std::unexpected(invalid_value(key, checked.error().alternate()));
      }
    }
  } else if (key == "show_dock_icon") {
    effects.push_back(SettingEffect::dock_icon);
  } else if (key == "updates.channel") {
    effects.push_back(SettingEffect::update_channel);
  } else if (key == "history_retention") {
    effects.push_back(static_cast<SettingEffect>(next.history_retention));
  }
  return {};
}

// The model command's check: the app has one model; the language must be one it serves.
std::expected<void, ControlFailure> set_model(AppSettings& settings, std::string_view model,
                                              const std::optional<std::string>& language) {
  if (model != "tavrin") {
    return std::unexpected(ControlFailure{"unknown transcription model `" + std::string(model) + "`", "unknown-model"});
  }
  const std::string chosen = language.value_or(settings.transcription.language);
  if (auto checked = transcription::models::check_language(chosen); !checked) {
    return std::unexpected(ControlFailure{checked.error().alternate(), "invalid-value"});
  }
  settings.transcription.model = app_settings::TranscriptionModel::tavrin;
  settings.transcription.language = chosen;
  return {};
}

std::string value_text(const SettingSpec& spec, const Value& value) {
  if (spec.kind.tag == KindTag::json) return base::json::to_text(value, base::json::Style::compact);
  if (value.is_null()) return "none";
  if (value.is_string()) return value.get<std::string>();
  return base::json::to_text(value, base::json::Style::compact);
}

}  // namespace

void clear_agent_choices(AppSettings& settings) {
  settings.meetings.agent_model.reset();
  settings.meetings.agent_effort.reset();
}

std::expected<SetOutcome, ControlFailure> set_setting(const AppSettings& current, std::string_view key,
                                                      std::string_view value, const KeyNameParser& parse_key,
                                                      const SlotCheck& check_slot, policy::PolicyFlags flags) {
  if (key == kRecognitionHints) {
    SetOutcome outcome{current, {}, "Added the names to the vocabulary (transcription.recognition_hints is "
                                    "deprecated; use `tavrin vocabulary`)"};
    app_settings::add_vocabulary_text(outcome.settings.vocabulary, value);
    return outcome;
  }
  const SettingSpec* spec = find_setting(key);
  if (spec == nullptr) return std::unexpected(unknown_setting(key));
  auto json = parse_value(*spec, value, [&](std::string_view text) { return shortcut_json(spec->key, text, parse_key); });
  if (!json) return std::unexpected(std::move(json).error());
  auto next = written_back(current, *spec, std::move(*json));
  if (!next) return std::unexpected(std::move(next).error());

  SetOutcome outcome{std::move(*next), {}, "Set " + std::string(key)};
  if (auto ruled = cross_key_rules(current, outcome.settings, *spec, check_slot, flags, outcome.effects); !ruled) {
    return std::unexpected(std::move(ruled).error());
  }
  return outcome;
}

std::expected<SetOutcome, ControlFailure> apply_values(const AppSettings& current,
                                                       const std::map<std::string, Value>& values,
                                                       const KeyNameParser& parse_key, const SlotCheck& check_slot,
                                                       policy::PolicyFlags flags, const labs::Offering& offering) {
  SetOutcome outcome{current, {}, "Applied " + std::to_string(values.size()) + " settings"};

  const auto model = values.find("transcription.model");
  const auto language = values.find("transcription.language");
  for (auto found : {model, language}) {
    if (found != values.end() && !found->second.is_string()) {
      return std::unexpected(invalid_value(found->first, "expected text"));
    }
  }
  if (model != values.end() || language != values.end()) {
    const std::string model_name = model != values.end() ? model->second.get<std::string>() : "tavrin";
    std::optional<std::string> language_code;
    if (language != values.end()) language_code = language->second.get<std::string>();
    if (auto set = set_model(outcome.settings, model_name, language_code); !set) {
      return std::unexpected(std::move(set).error());
    }
  }

  std::vector<std::pair<std::string, std::string>> pending;
  for (const auto& [key, value] : values) {
    if (key == "transcription.model" || key == "transcription.language") continue;
    if (auto changeable = check_changeable(key, flags, offering); !changeable) {
      return std::unexpected(std::move(changeable).error());
    }
    if (key == kRecognitionHints) {
      if (!value.is_string()) return std::unexpected(invalid_value(key, "expected text"));
      pending.emplace_back(key, value.get<std::string>());
      continue;
    }
    const SettingSpec* spec = find_setting(key);
    if (spec == nullptr) return std::unexpected(unknown_setting(key));
    pending.emplace_back(key, value_text(*spec, value));
  }

  // Keys that depend on each other (capture.enabled on a colliding capture.hotkey) succeed once
  // the other key is in, whatever their order.
  while (!pending.empty()) {
    std::vector<std::pair<std::string, std::string>> failed;
    std::optional<ControlFailure> first_failure;
    for (auto& pair : pending) {
      auto set = set_setting(outcome.settings, pair.first, pair.second, parse_key, check_slot, flags);
      if (set) {
        outcome.settings = std::move(set->settings);
        outcome.effects.insert(outcome.effects.end(), set->effects.begin(), set->effects.end());
      } else {
        if (!first_failure) first_failure = std::move(set).error();
        failed.push_back(std::move(pair));
      }
    }
    if (failed.size() == pending.size()) return std::unexpected(std::move(*first_failure));
    pending = std::move(failed);
  }
  return outcome;
}

}  // namespace tavrin::control::settings
