#include "control/settings/commands.hpp"

#include <expected>
#include <optional>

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

// A read for a report: neither a normalised file written back nor the running app told, so that a
// report costs a read of the file and nothing else the app is doing.
base::Result<AppSettings> load(const SettingsPlace& place) {
  return app_settings::persistence::read_settings(place.path, place.flags);
}

ControlResponse load_failure(const base::Report& error) {
  return error_reply("internal", "couldn't read settings: " + error.alternate());
}

ControlResponse done(std::string message, bool changed) {
  return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), changed}};
}

// Loads, changes and saves the record under the settings write lock, so that a change from the
// window or another control client made meanwhile is neither lost nor overwritten; then applies
// the saved record and carries out its effects. `change` answers its outcome, or the failure; an
// outcome whose record equals the loaded one saves nothing and answers `unchanged`.
using Change = std::function<std::expected<SetOutcome, ControlFailure>(const AppSettings& current)>;
ControlResponse change_settings(const SettingsPlace& place, const Change& change, const std::string& unchanged) {
  std::optional<ControlFailure> refused;
  std::optional<SetOutcome> outcome;
  auto saved = app_settings::persistence::update_settings(
      place.path,
      [&](AppSettings& settings) {
        auto changed = change(settings);
        if (!changed) {
          refused = std::move(changed.error());
          return false;
        }
        if (changed->settings == settings) return false;
        settings = changed->settings;
        outcome = std::move(*changed);
        return true;
      },
      place.flags);
  if (refused) return failure_reply(*refused);
  if (!saved) {
    // Nothing was changed when the load failed; a failed save had a record to write.
    return outcome ? error_reply("internal", "couldn't save: " + saved.error().alternate())
                   : load_failure(saved.error());
  }
  if (!*saved || !outcome) return done(unchanged, false);
  app_settings::apply(outcome->settings, place.flags);
  if (place.on_saved) place.on_saved();
  if (place.on_effect) {
    for (SettingEffect effect : outcome->effects) place.on_effect(effect, outcome->settings);
  }
  return done(outcome->message, true);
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
  return change_settings(
      place,
      [&](const AppSettings& current) {
        return set_setting(current, key, value, parse_shortcut_key, require_shortcut_key, place.flags);
      },
      std::string(key) + " is already " + std::string(value));
}

ControlResponse settings_apply(const SettingsPlace& place, const std::map<std::string, base::json::Value>& values) {
  return change_settings(
      place,
      [&](const AppSettings& current) {
        return apply_values(current, values, parse_shortcut_key, require_shortcut_key, place.flags, place.offering);
      },
      "Every setting already has its value");
}

}  // namespace tavrin::control::settings
