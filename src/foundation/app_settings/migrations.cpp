#include "app_settings/migrations.hpp"

#include <algorithm>
#include <utility>

#include "app_settings/recognition_hints.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "platform/xkb_layouts.hpp"
#include "app_settings/vocabulary.hpp"
#include "app_settings/models.hpp"

namespace tavrin::app_settings {

namespace {

bool has_migration(const AppSettings& settings, std::string_view name) {
  return std::ranges::find(settings.migrations, name) != settings.migrations.end();
}

// Runs `convert` when `name` is not yet listed, then lists it.
template <class Convert>
void run_once(AppSettings& settings, std::string_view name, Convert&& convert) {
  if (has_migration(settings, name)) return;
  convert();
  settings.migrations.emplace_back(name);
}

bool is_offered_interface_language(std::string_view language) {
  return language == "et" || language == "en" || language == "ru";
}

}  // namespace

std::vector<std::string> older_vocabulary_texts(std::string_view bytes) {
  auto file = read_recognition_hints(bytes);
  if (!file) return {};
  std::vector<std::string> texts;
  // A missing member reads as an empty text, which holds nothing to carry over.
  auto take = [&](std::string& text) {
    if (!base::unicode::trim(text).empty()) texts.push_back(std::move(text));
  };
  take(file->transcription.recognition_hints);
  for (Selection& recent : file->transcription_recents) take(recent.recognition_hints);
  return texts;
}

void add_vocabulary_text(std::vector<SavedEntry>& vocabulary, std::string_view text) {
  while (!text.empty()) {
    const std::size_t cut = text.find_first_of("\n,;");
    const std::string_view piece = text.substr(0, cut);
    if (!base::unicode::trim(piece).empty()) app_settings::vocabulary::add_term(vocabulary, piece);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

std::optional<std::string> non_blank_copy(const std::optional<std::string>& text) {
  if (!text || base::unicode::trim(*text).empty()) return std::nullopt;
  return text;
}

void migrate_meeting_summaries_choice(AppSettings& settings) {
  migrate_meeting_summaries_choice(settings.meetings, settings.migrations);
}

void drop_unsupported_mappings(KeyboardLanguage& keyboard_language) {
  std::erase_if(keyboard_language.mappings, [](const auto& mapping) {
    return !app_settings::models::check_language(mapping.second);
  });
}

void run_migrations(AppSettings& settings) {
  run_once(settings, "history-keep-forever", [&] {
    if (settings.history_retention == HistoryRetention::week) {
      settings.history_retention = HistoryRetention::forever;
    }
  });

  migrate_meeting_summaries_choice(settings);

  // Takes the rewrites out of the retired section and clears the agents' `added` flags on
  // every load, then the section itself and the older pair list leave the settings.
  agents::migrate_meetings_own_agent(settings.agents, settings.dictation_processing,
                                     settings.migrations, settings.meetings);
  dictation_processing::migrate_replace_words(std::exchange(settings.dictation_processing, {}),
                                              std::exchange(settings.text_replacements, {}),
                                              settings.replacements, settings.migrations);

  run_once(settings, "language-detection-setting", [&] {
    settings.language_detection = settings.labs.language_detection.value_or(false);
  });
  settings.labs.language_detection.reset();

  run_once(settings, "keyboard-language", [&] { drop_unsupported_mappings(settings.keyboard_language); });

  run_once(settings, "estonian-interface-default", [&] {
    if (!settings.ui_language) settings.ui_language = "et";
  });

  run_once(settings, "interface-languages-et-en-ru", [&] {
    if (settings.ui_language && !is_offered_interface_language(*settings.ui_language)) {
      BASE_INFO("tavrin::app_settings", "the interface language is no longer offered; using English",
                {"removed", *settings.ui_language});
      settings.ui_language = "en";
    }
  });

  // Layouts were once known by their group's display name. Without the system's keyboard data
  // nothing can be renamed, so the conversion waits for a load that has it.
  if (!has_migration(settings, "keyboard-layout-names")) {
    const auto layout_names = platform::xkb::layout_names_by_description();
    if (!layout_names.empty()) {
      run_once(settings, "keyboard-layout-names",
               [&] { rename_display_name_mappings(settings.keyboard_language, layout_names); });
    }
  }
}

}  // namespace tavrin::app_settings
