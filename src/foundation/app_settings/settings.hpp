#pragma once
// `AppSettings`: every user setting of the app, the content of "settings.json". The declaration
// order of the fields is the order the writer emits their keys in.

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/agents.hpp"
#include "app_settings/capture_settings.hpp"
#include "app_settings/dictation_processing.hpp"
#include "app_settings/hotkeys/hotkeys.hpp"
#include "app_settings/keyboard_language.hpp"
#include "app_settings/labs_settings.hpp"
#include "app_settings/meeting_settings.hpp"
#include "app_settings/replacements.hpp"
#include "app_settings/transcription_selection.hpp"
#include "app_settings/value_sets.hpp"
#include "app_settings/vocabulary_entry.hpp"
#include "base/json.hpp"

namespace tavrin::app_settings {

using hotkeys::Hotkey;

// The migrations a record that starts from the defaults counts as applied, in list order.
inline constexpr std::string_view kDefaultMigrations[] = {
    "replace-words-in-general",   "meetings-own-agent",       "language-detection-setting",
    "keyboard-language",          "tavrin-identity",          "meeting-summaries-choice",
    "estonian-interface-default", "history-keep-forever",     "interface-languages-et-en-ru",
    "keyboard-layout-names",
};

// The defaults of the shortcut fields (the capture and screenshot ones are their records').
Hotkey default_dictation_hotkey();
// Option and Shift (either side) with the key that types "v", labelled "V"; code 9 when the
// layout has no such key.
Hotkey default_paste_last_hotkey();
Hotkey default_cancel_hotkey();

// Every member starts at its default: `AppSettings{}` is the default record.
struct AppSettings {
  // Raw keys: any JSON value, written back as read; absent stays absent.
  std::optional<base::json::Value> commands_enabled;
  bool release_microphone_while_idle = false;
  bool sound_effects = true;
  float sound_effect_volume = 0.5F;
  SoundSet sound_theme = kDefaultSoundSet;
  std::optional<std::string> microphone;
  bool avoid_bluetooth_microphone = true;
  RecordingAudioBehavior recording_audio_behavior = kDefaultRecordingAudioBehavior;
  float recording_duck_volume = 0.2F;
  bool pause_browser_media = false;
  bool double_tap_lock = true;
  bool double_tap_only = false;
  ShortcutMode shortcut_mode = kDefaultShortcutMode;
  Hotkey dictation_hotkey = default_dictation_hotkey();
  std::optional<base::json::Value> edit_hotkey;
  std::optional<Hotkey> paste_last_hotkey = default_paste_last_hotkey();
  Hotkey cancel_hotkey = default_cancel_hotkey();
  std::optional<Hotkey> second_dictation_hotkey;
  bool show_dock_icon = true;
  TranscriptionSelection transcription{TranscriptionModel::tavrin, "et"};
  bool language_detection = true;
  KeyboardLanguage keyboard_language;
  // Read only, as input of the migrations; never written.
  RetiredProcessing dictation_processing;
  AgentsSettings agents;
  std::optional<base::json::Value> voice_action;
  HistoryRetention history_retention = kDefaultHistoryRetention;
  MeetingSettings meetings;
  CaptureSettings capture;
  LabsSettings labs;
  ScreenshotSettings screenshots;
  bool enable_on_launch = true;
  bool paste_with_shift = false;
  bool gnome_keyboard_shortcuts = false;
  bool share_dictation_shortcut = false;
  bool mouse_shortcut_notice = false;
  std::optional<std::string> ui_language = "et";
  IndicatorPosition indicator_position = kDefaultIndicatorPosition;
  UpdateSettings updates;
  std::vector<SavedEntry> vocabulary;
  std::vector<TextReplacement> replacements;
  std::vector<std::string> migrations{std::begin(kDefaultMigrations), std::end(kDefaultMigrations)};
  // Read only: an older list of replace-words pairs, input of a migration; never written.
  std::vector<TextReplacement> text_replacements;

  // Out of line (settings.cpp): making, copying, moving or destroying some forty members,
  // the nested sections among them, is compiled once, not in every file that holds the settings.
  AppSettings();
  AppSettings(const AppSettings&);
  AppSettings(AppSettings&&) noexcept;
  AppSettings& operator=(const AppSettings&);
  AppSettings& operator=(AppSettings&&) noexcept;
  ~AppSettings();

  // The default record. Asks the keyboard layout for the keys that type "v" and "s"; a failed
  // lookup gives the fixed codes 9 and 1.
  static AppSettings default_() { return AppSettings{}; }

  // Reads the record from JSON text (a field given twice fails) or from a parsed value (errors
  // carry the key path of the failing entry).
  static base::json::Result<AppSettings> from_json(std::string_view text);
  // Text, not a JSON string value.
  static base::json::Result<AppSettings> from_json(const std::string& text) {
    return from_json(std::string_view(text));
  }
  static base::json::Result<AppSettings> from_json(const base::json::Value& value);

  // The record as the JSON object the file holds (keys in declaration order, read-only and
  // skipped fields left out).
  base::json::Result<base::json::Value> to_json_value() const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// `recording_duck_volume` is a fraction of the output volume: 0 to 1, and a number.
bool duck_volume_valid(float volume);

const base::json::Record<AppSettings>& json_record(base::json::For<AppSettings>);

}  // namespace tavrin::app_settings
