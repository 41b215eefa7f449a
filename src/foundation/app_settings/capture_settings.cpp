#include "app_settings/capture_settings.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {

namespace json = base::json;
using Side = hotkeys::ModifierSide;

hotkeys::Hotkey default_capture_hotkey() {
  hotkeys::Hotkey hotkey;
  hotkey.modifiers.option = Side::either;
  hotkey.modifiers.shift = Side::either;
  // The US layout's code; the tap matches the key that types "s" on the current layout.
  hotkey.key = hotkeys::HotkeyKey{1, "S"};
  return hotkey;
}

hotkeys::Hotkey default_screenshot_hotkey() {
  hotkeys::Hotkey hotkey;
  hotkey.modifiers.shift = Side::either;
  hotkey.modifiers.command = Side::either;
  hotkey.key = hotkeys::HotkeyKey{21, "4"};
  return hotkey;
}

const base::json::Record<CaptureSettings>& json_record(base::json::For<CaptureSettings>) {
  using base::json::field;
  using C = CaptureSettings;
  static const auto record = base::json::record<C>(
      "CaptureSettings", field("enabled", &C::enabled), field("hotkey", &C::hotkey),
      field("replay_hotkey", &C::replay_hotkey),
      field("folder", &C::folder).write_with(write_folder), field("media_days", &C::media_days),
      field("bundle_days", &C::bundle_days),
      field("show_overlays_in_recordings", &C::show_overlays_in_recordings));
  return record;
}

const base::json::Record<ScreenshotSettings>& json_record(base::json::For<ScreenshotSettings>) {
  using base::json::field;
  using S = ScreenshotSettings;
  static const auto record =
      base::json::record<S>("ScreenshotSettings", field("hotkey", &S::hotkey),
                            field("folder", &S::folder).write_with(write_folder));
  return record;
}

}  // namespace tavrin::app_settings
