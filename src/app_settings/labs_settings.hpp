#pragma once
// The `labs` section of "settings.json": one switch per Labs feature (all off by default), a
// retired switch kept only for its migration, and the open state of the Labs page's groups.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tavrin::app_settings {

struct LabsSettings {
  bool live_chapters = false;
  bool playground = false;
  bool mouse_shortcuts = false;
  bool restore_shortcut_default = false;
  bool keep_on_clipboard = false;
  bool copy_only = false;
  bool spoken_formatting = false;
  bool filler_words = false;
  bool subtitle_export = false;
  bool second_dictation_shortcut = false;
  bool smart_spacing = false;
  bool spoken_symbols = false;
  bool sided_modifier_chords = false;
  bool tap_or_hold = false;
  bool standalone_special_keys = false;
  bool history_stats = false;
  bool recent_dictations = false;
  bool skip_pauses = false;
  bool stop_when_call_ends = false;
  bool section_key_alone = false;
  bool keep_recordings = false;
  bool settings_search = false;
  bool hide_menu_bar_icon = false;
  bool movable_meeting_capsules = false;
  bool gnome_clipboard_restore = false;
  bool meeting_notes_vocabulary = false;
  bool notch_indicator = false;
  bool meeting_finished_event = false;
  bool gnome_meeting_capsules = false;
  bool screenshots = false;
  bool follow_live_transcript = false;
  bool annotate_replay = false;
  bool more_call_apps = false;
  // Where an older format kept the language-detection switch: read for its migration, never
  // written.
  std::optional<bool> language_detection;
  // Group name to open state, ordered by the bytes of the names.
  std::map<std::string, bool> groups;

  friend bool operator==(const LabsSettings&, const LabsSettings&) = default;
};

constexpr auto json_record(base::json::For<LabsSettings>) {
  using base::json::field;
  return base::json::record<LabsSettings>(
      "LabsSettings",
      field("live_chapters", &LabsSettings::live_chapters),
      field("playground", &LabsSettings::playground),
      field("mouse_shortcuts", &LabsSettings::mouse_shortcuts),
      field("restore_shortcut_default", &LabsSettings::restore_shortcut_default),
      field("keep_on_clipboard", &LabsSettings::keep_on_clipboard),
      field("copy_only", &LabsSettings::copy_only),
      field("spoken_formatting", &LabsSettings::spoken_formatting),
      field("filler_words", &LabsSettings::filler_words),
      field("subtitle_export", &LabsSettings::subtitle_export),
      field("second_dictation_shortcut", &LabsSettings::second_dictation_shortcut),
      field("smart_spacing", &LabsSettings::smart_spacing),
      field("spoken_symbols", &LabsSettings::spoken_symbols),
      field("sided_modifier_chords", &LabsSettings::sided_modifier_chords),
      field("tap_or_hold", &LabsSettings::tap_or_hold),
      field("standalone_special_keys", &LabsSettings::standalone_special_keys),
      field("history_stats", &LabsSettings::history_stats),
      field("recent_dictations", &LabsSettings::recent_dictations),
      field("skip_pauses", &LabsSettings::skip_pauses),
      field("stop_when_call_ends", &LabsSettings::stop_when_call_ends),
      field("section_key_alone", &LabsSettings::section_key_alone),
      field("keep_recordings", &LabsSettings::keep_recordings),
      field("settings_search", &LabsSettings::settings_search),
      field("hide_menu_bar_icon", &LabsSettings::hide_menu_bar_icon),
      field("movable_meeting_capsules", &LabsSettings::movable_meeting_capsules),
      field("gnome_clipboard_restore", &LabsSettings::gnome_clipboard_restore),
      field("meeting_notes_vocabulary", &LabsSettings::meeting_notes_vocabulary),
      field("notch_indicator", &LabsSettings::notch_indicator),
      field("meeting_finished_event", &LabsSettings::meeting_finished_event),
      field("gnome_meeting_capsules", &LabsSettings::gnome_meeting_capsules),
      field("screenshots", &LabsSettings::screenshots),
      field("follow_live_transcript", &LabsSettings::follow_live_transcript),
      field("annotate_replay", &LabsSettings::annotate_replay),
      field("more_call_apps", &LabsSettings::more_call_apps),
      field("language_detection", &LabsSettings::language_detection).read_only(),
      field("groups", &LabsSettings::groups).skip_if_empty());
}

// The `labs` section of settings text alone: every other member is only checked for JSON syntax.
// Any failure (bad JSON, a repeated `labs`, a bad `labs` value) gives the default record.
LabsSettings labs_from_settings_text(std::string_view text);

}  // namespace tavrin::app_settings

namespace tavrin::labs {

// The Labs switches straight from "settings.json" in the app data folder, for the Labs gates
// before any settings are applied. Never fails: no folder, no file or a bad file give every
// switch off.
app_settings::LabsSettings read_labs_from_settings();

}  // namespace tavrin::labs
