#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin::app_settings {

// For each Labs feature, by feature number, the dotted settings key of the switch that turns it
// on. The settings own their keys; the Labs feature table names its settings from here.
inline constexpr std::array<std::string_view, 37> LABS_SETTING_KEYS{
    "labs.playground",
    "labs.live_chapters",
    "paste_with_shift",
    "keyboard_language.enabled",
    "labs.mouse_shortcuts",
    "pause_browser_media",
    "share_dictation_shortcut",
    "labs.restore_shortcut_default",
    "labs.keep_on_clipboard",
    "labs.copy_only",
    "labs.spoken_formatting",
    "labs.filler_words",
    "labs.subtitle_export",
    "labs.second_dictation_shortcut",
    "labs.smart_spacing",
    "labs.spoken_symbols",
    "labs.sided_modifier_chords",
    "labs.tap_or_hold",
    "labs.standalone_special_keys",
    "labs.history_stats",
    "labs.recent_dictations",
    "labs.skip_pauses",
    "labs.stop_when_call_ends",
    "labs.section_key_alone",
    "labs.keep_recordings",
    "labs.settings_search",
    "labs.hide_menu_bar_icon",
    "labs.movable_meeting_capsules",
    "labs.gnome_clipboard_restore",
    "labs.meeting_notes_vocabulary",
    "labs.notch_indicator",
    "labs.meeting_finished_event",
    "labs.gnome_meeting_capsules",
    "labs.screenshots",
    "labs.follow_live_transcript",
    "labs.more_call_apps",
    "labs.annotate_replay",
};

// The Labs feature whose setting `key` is (its number, 0 to 36); `capture.replay_hotkey` follows
// the annotate-replay feature that provides it (36); 255 for any other key.
std::uint8_t setting_key_index(std::string_view key);

inline constexpr std::uint8_t kNoLabsFeature = 255;

}  // namespace tavrin::app_settings
