#include "app_settings/capture_settings.hpp"

namespace tavrin::app_settings {

namespace json = base::json;
using Side = hotkeys::ModifierSide;

hotkeys::Hotkey default_capture_hotkey() {
  hotkeys::Hotkey hotkey;
  hotkey.modifiers.option = Side::either;
  hotkey.modifiers.shift = Side::either;
  hotkey.key = hotkeys::layout_key(U's', "S", 1);
  return hotkey;
}

hotkeys::Hotkey default_screenshot_hotkey() {
  hotkeys::Hotkey hotkey;
  hotkey.modifiers.shift = Side::either;
  hotkey.modifiers.command = Side::either;
  hotkey.key = hotkeys::HotkeyKey{21, "4"};
  return hotkey;
}

}  // namespace tavrin::app_settings
