#include "control/settings/commands.hpp"

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "control/settings/catalogue.hpp"
#include "control/settings/reports.hpp"

namespace tavrin::control::settings {

namespace {

using app_settings::AppSettings;

constexpr std::string_view kRecognitionHintsAbout =
    "Deprecated: the vocabulary's terms; setting it adds names to the vocabulary                 (use `tavrin "
    "vocabulary`)";

ControlResponse failure_reply(const ControlFailure& failure) {
  return error_reply(std::string(failure.code), failure.message);
}

base::Result<AppSettings> load(const SettingsPlace& place) {
  return app_settings::persistence::load_settings(place.path, place.flags);
}

ControlResponse load_failure(const base::Report& error) {
  return error_reply("internal", "couldn't read settings: " + error.alternate());
}

ControlResponse done(std::string message, bool changed) {
  return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), changed}};
}

// Saves and applies a changed record, then carries out its effects.
ControlResponse finish_change(const SettingsPlace& place, const SetOutcome& outcome) {
  if (auto saved = app_settings::save_and_apply(outcome.settings, place.path, place.flags); !saved) {
    return error_reply("internal", "couldn't save: " + saved.error().alternate());
  }
  if (place.on_saved) place.on_saved();
  if (place.on_effect) {
    for (SettingEffect effect : outcome.effects) place.on_effect(effect, outcome.settings);
  }
  return done(outcome.message, true);
}

SettingValue recognition_hints(const AppSettings& settings) {
  std::string terms;
  for (const auto& entry : settings.vocabulary) {
    if (!terms.empty()) terms += ", ";
    terms += entry.term();
  }
  return SettingValue{"transcription.recognition_hints",
                      base::json::Value(terms),
                      "text",
                      {},
                      true,
                      std::string(kRecognitionHintsAbout),
                      true};
}

}  // namespace

base::Result<SettingsPlace> SettingsPlace::current() {
  auto path = BASE_TRY(app_settings::persistence::settings_path());
  return SettingsPlace{std::move(path), policy::managed(), labs::Offering::this_build(), nullptr, nullptr};
}

ControlResponse settings_get(const SettingsPlace& place, const std::optional<std::string>& key) {
  auto settings = load(place);
  if (!settings) return load_failure(settings.error());
  if (key && *key == "transcription.recognition_hints") {
    return ControlResponse{CONTROL_VERSION, payload::Settings{{recognition_hints(*settings)}}};
  }
  const auto selected = key ? select_settings(*key) : all_settings();
  if (selected.empty()) return failure_reply(unknown_setting(*key));
  auto json = settings->to_json_value();
  if (!json) return error_reply("internal", "couldn't read settings: " + json.error().message());
  payload::Settings reply;
  for (const SettingSpec* spec : selected) reply.settings.push_back(setting_value(*spec, *json, place.flags));
  return ControlResponse{CONTROL_VERSION, std::move(reply)};
}

ControlResponse settings_set(const SettingsPlace& place, std::string_view key, std::string_view value) {
  if (auto changeable = check_changeable(key, place.flags, place.offering); !changeable) {
    return failure_reply(changeable.error());
  }
  auto current = load(place);
  if (!current) return load_failure(current.error());
  auto outcome = set_setting(*current, key, value, parse_shortcut_key, require_shortcut_key, place.flags);
  if (!outcome) return failure_reply(outcome.error());
  if (outcome->settings == *current) {
    return done(std::string(key) + " is already " + std::string(value), false);
  }
  return finish_change(place, *outcome);
}

ControlResponse settings_apply(const SettingsPlace& place, const std::map<std::string, base::json::Value>& values) {
  auto current = load(place);
  if (!current) return load_failure(current.error());
  auto outcome = apply_values(*current, values, parse_shortcut_key, require_shortcut_key, place.flags, place.offering);
  if (!outcome) return failure_reply(outcome.error());
  if (outcome->settings == *current) return done("Every setting already has its value", false);
  return finish_change(place, *outcome);
}

}  // namespace tavrin::control::settings
