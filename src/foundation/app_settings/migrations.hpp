#pragma once
// One-time conversions of older settings files into today's keys. Each named conversion runs
// only while its name is missing from `migrations` and then appends it; the clean-up of retired
// keys runs on every load (they are read but never written).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"

namespace tavrin::app_settings {

// The recognition hints of older files (`transcription` › `recognition_hints` and those of
// every `transcription_recents` entry), read straight from the file's bytes; none when that
// narrow read fails.
std::vector<std::string> older_vocabulary_texts(std::string_view bytes);

// Adds the pieces of one older hints text (cut at line feeds, commas and semicolons) to the
// vocabulary.
void add_vocabulary_text(std::vector<SavedEntry>& vocabulary, std::string_view text);

// A copy of `text`, none when it is empty or only white space.
std::optional<std::string> non_blank_copy(const std::optional<std::string>& text);

// "meeting-summaries-choice" over the settings' meeting section and migrations.
void migrate_meeting_summaries_choice(AppSettings& settings);

// Runs the named conversions in their order, with the clean-up of the retired keys between
// them. Cannot fail; what the user lost is logged.
void run_migrations(AppSettings& settings);

// Drops the keyboard-layout mappings whose language the transcription model does not take.
void drop_unsupported_mappings(KeyboardLanguage& keyboard_language);

}  // namespace tavrin::app_settings
