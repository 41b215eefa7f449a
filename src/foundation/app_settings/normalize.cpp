#include "app_settings/normalize.hpp"

#include "app_settings/migrations.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "app_settings/shortcut_repair.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "base/log.hpp"
#include "app_settings/models.hpp"

namespace tavrin::app_settings {

base::Result<NormalizedSettings> normalize_bytes(std::string_view bytes) {
  auto [settings, repaired] = persistence::read_lenient(bytes);
  auto before = settings.to_json_value();
  if (!before) return std::unexpected(base::Report(before.error()).context("could not compare settings"));
  const auto older_texts = older_vocabulary_texts(bytes);

  if (!duck_volume_valid(settings.recording_duck_volume)) {
    persistence::warn_invalid_setting("recording_duck_volume", "recording_duck_volume must be between 0 and 1");
    settings.recording_duck_volume = AppSettings{}.recording_duck_volume;
    repaired = true;
  }
  shortcut_repair::replace_left_clicks(settings);
  shortcut_repair::reset_mouse_buttons(settings);
  if (!settings.double_tap_lock || !settings.dictation_hotkey.key) settings.double_tap_only = false;

  for (const std::string& text : older_texts) add_vocabulary_text(settings.vocabulary, text);
  run_migrations(settings);
  drop_unsupported_mappings(settings.keyboard_language);

  if (auto model = app_settings::models::model_for_language(settings.transcription.language); !model) {
    persistence::warn_invalid_setting("transcription", model.error().message());
    // Not a repair in memory: the supported language is what the file should hold.
    settings.transcription.language = AppSettings::default_().transcription.language;
  }

  auto after = settings.to_json_value();
  if (!after) return std::unexpected(base::Report(after.error()).context("could not compare settings"));
  bool changed = false;
  if (!repaired) changed = !older_texts.empty() || *after != *before;
  return NormalizedSettings{std::move(settings), changed};
}

base::Result<NormalizedSettings> load_and_normalize(const std::filesystem::path& path) {
  auto stored = persistence::read_stored(path);
  if (!stored) {
    BASE_WARN("tavrin::app_settings::persistence", "could not read settings; using defaults without changing the file",
              {"path", path}, {"error", stored.error().alternate()});
    return NormalizedSettings{AppSettings::default_(), false};
  }
  if (!*stored) return NormalizedSettings{AppSettings::default_(), false};
  return normalize_bytes(**stored);
}

}  // namespace tavrin::app_settings
