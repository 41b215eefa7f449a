#include "app_settings/labs_settings.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {
namespace {

// The file as a record of which only `labs` is decoded.
struct LabsOnly {
  LabsSettings labs;
};
const base::json::Record<LabsOnly>& json_record(base::json::For<LabsOnly>) {
  static const auto record =
      base::json::record<LabsOnly>("LabsOnly", base::json::field("labs", &LabsOnly::labs));
  return record;
}

}  // namespace

LabsSettings::LabsSettings() = default;
LabsSettings::LabsSettings(const LabsSettings&) = default;
LabsSettings::LabsSettings(LabsSettings&&) noexcept = default;
LabsSettings& LabsSettings::operator=(const LabsSettings&) = default;
LabsSettings& LabsSettings::operator=(LabsSettings&&) noexcept = default;
LabsSettings::~LabsSettings() = default;

LabsSettings labs_from_settings_text(std::string_view text) {
  auto read = base::json::read_text<LabsOnly>(text);
  if (!read) return LabsSettings{};
  return std::move(read->labs);
}

}  // namespace tavrin::app_settings

namespace tavrin::app_settings {

const base::json::Record<LabsSettings>& json_record(base::json::For<LabsSettings>) {
  using base::json::field;
  static const auto record = base::json::record<LabsSettings>(
      "LabsSettings", field("live_chapters", &LabsSettings::live_chapters),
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
  return record;
}

}  // namespace tavrin::app_settings
