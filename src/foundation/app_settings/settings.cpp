#include "app_settings/settings.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {

using Side = hotkeys::ModifierSide;

Hotkey default_dictation_hotkey() {
  Hotkey hotkey;
  hotkey.modifiers.option = Side::either;
  return hotkey;
}

Hotkey default_paste_last_hotkey() {
  Hotkey hotkey;
  hotkey.modifiers.option = Side::either;
  hotkey.modifiers.shift = Side::either;
  // The code is the US layout's: a key labelled with a letter is matched on the key that types it
  // on the current layout when the shortcut tap starts, so building the settings never asks the
  // layout (nor opens the display).
  hotkey.key = hotkeys::HotkeyKey{9, "V"};
  return hotkey;
}

Hotkey default_cancel_hotkey() {
  Hotkey hotkey;
  hotkey.key = hotkeys::HotkeyKey{53, "Esc"};
  return hotkey;
}

AppSettings::AppSettings() = default;
AppSettings::AppSettings(const AppSettings&) = default;
AppSettings::AppSettings(AppSettings&&) noexcept = default;
AppSettings& AppSettings::operator=(const AppSettings&) = default;
AppSettings& AppSettings::operator=(AppSettings&&) noexcept = default;
AppSettings::~AppSettings() = default;

bool duck_volume_valid(float volume) {
  // NaN fails both comparisons.
  return volume >= 0.0F && volume <= 1.0F;
}

base::json::Result<AppSettings> AppSettings::from_json(std::string_view text) {
  return base::json::read_text<AppSettings>(text);
}

base::json::Result<AppSettings> AppSettings::from_json(const base::json::Value& value) {
  return base::json::read_value<AppSettings>(value);
}

base::json::Result<base::json::Value> AppSettings::to_json_value() const {
  return base::json::write_value(*this);
}

const base::json::Record<AppSettings>& json_record(base::json::For<AppSettings>) {
  using base::json::field;
  using S = AppSettings;
  static const auto record =
      base::json::record<S>(
          "AppSettings", field("commands_enabled", &S::commands_enabled).skip_if_none(),
          field("release_microphone_while_idle", &S::release_microphone_while_idle),
          field("sound_effects", &S::sound_effects),
          field("sound_effect_volume", &S::sound_effect_volume),
          field("sound_theme", &S::sound_theme), field("microphone", &S::microphone),
          field("avoid_bluetooth_microphone", &S::avoid_bluetooth_microphone),
          field("recording_audio_behavior", &S::recording_audio_behavior),
          field("recording_duck_volume", &S::recording_duck_volume),
          field("pause_browser_media", &S::pause_browser_media),
          field("double_tap_lock", &S::double_tap_lock),
          field("double_tap_only", &S::double_tap_only), field("shortcut_mode", &S::shortcut_mode),
          field("dictation_hotkey", &S::dictation_hotkey),
          field("edit_hotkey", &S::edit_hotkey).skip_if_none(),
          field("paste_last_hotkey", &S::paste_last_hotkey),
          field("cancel_hotkey", &S::cancel_hotkey),
          field("second_dictation_hotkey", &S::second_dictation_hotkey),
          field("show_dock_icon", &S::show_dock_icon), field("transcription", &S::transcription),
          field("language_detection", &S::language_detection),
          field("keyboard_language", &S::keyboard_language).alias("keyboard_model_switching"),
          field("dictation_processing", &S::dictation_processing).read_only(),
          field("agents", &S::agents), field("voice_action", &S::voice_action).skip_if_none(),
          field("history_retention", &S::history_retention), field("meetings", &S::meetings),
          field("capture", &S::capture), field("labs", &S::labs),
          field("screenshots", &S::screenshots), field("enable_on_launch", &S::enable_on_launch),
          field("paste_with_shift", &S::paste_with_shift),
          field("gnome_keyboard_shortcuts", &S::gnome_keyboard_shortcuts),
          field("share_dictation_shortcut", &S::share_dictation_shortcut),
          field("mouse_shortcut_notice", &S::mouse_shortcut_notice).skip_if_false(),
          field("ui_language", &S::ui_language),
          field("indicator_position", &S::indicator_position), field("updates", &S::updates),
          field("vocabulary", &S::vocabulary).skip_if_empty(),
          field("replacements", &S::replacements).skip_if_empty(),
          field("migrations", &S::migrations),
          field("text_replacements", &S::text_replacements).read_only())
          .with_default(&AppSettings::default_);
  return record;
}

}  // namespace tavrin::app_settings
