#include "app_settings/settings.hpp"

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
  hotkey.key = hotkeys::layout_key(U'v', "V", 9);
  return hotkey;
}

Hotkey default_cancel_hotkey() {
  Hotkey hotkey;
  hotkey.key = hotkeys::HotkeyKey{53, "Esc"};
  return hotkey;
}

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

}  // namespace tavrin::app_settings
