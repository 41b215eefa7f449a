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

  // Out of line (labs_settings.cpp): compiled once, not in every file that holds the settings.
  LabsSettings();
  LabsSettings(const LabsSettings&);
  LabsSettings(LabsSettings&&) noexcept;
  LabsSettings& operator=(const LabsSettings&);
  LabsSettings& operator=(LabsSettings&&) noexcept;
  ~LabsSettings();

  friend bool operator==(const LabsSettings&, const LabsSettings&) = default;
};

const base::json::Record<LabsSettings>& json_record(base::json::For<LabsSettings>);

// The `labs` section of settings text alone: every other member is only checked for JSON syntax.
// Any failure (bad JSON, a repeated `labs`, a bad `labs` value) gives the default record.
LabsSettings labs_from_settings_text(std::string_view text);

}  // namespace tavrin::app_settings
