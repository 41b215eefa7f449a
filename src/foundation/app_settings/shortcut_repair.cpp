#include "app_settings/shortcut_repair.hpp"

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings::shortcut_repair {

namespace {

bool on_mouse_button(const Hotkey& hotkey) {
  return hotkey.key && hotkeys::mouse_button_of(hotkey.key->code).has_value();
}

bool set_on_mouse_button(const std::optional<Hotkey>& hotkey) {
  return hotkey && on_mouse_button(*hotkey);
}

bool set_to_left_click(const std::optional<Hotkey>& hotkey) {
  return hotkey && is_left_click(*hotkey);
}

}  // namespace

bool is_left_click(const Hotkey& hotkey) {
  if (!hotkey.modifiers.empty() || !hotkey.key) return false;
  return hotkey.key->code == hotkeys::mouse_button_code(1) ||
         hotkeys::parse_mouse_button(hotkey.key->label) == std::optional<std::uint16_t>(1);
}

bool replace_left_clicks(AppSettings& settings) {
  constexpr const char* kTarget = "tavrin::app_settings";
  bool changed = false;
  if (is_left_click(settings.dictation_hotkey)) {
    settings.dictation_hotkey = default_dictation_hotkey();
    BASE_WARN(kTarget, "replaced a left-click dictation shortcut with the default");
    changed = true;
  }
  if (set_to_left_click(settings.paste_last_hotkey)) {
    settings.paste_last_hotkey = default_paste_last_hotkey();
    BASE_WARN(kTarget, "replaced a left-click paste-last shortcut with the default");
    changed = true;
  }
  if (is_left_click(settings.cancel_hotkey)) {
    settings.cancel_hotkey = default_cancel_hotkey();
    BASE_WARN(kTarget, "replaced a left-click cancel shortcut with the default");
    changed = true;
  }
  if (set_to_left_click(settings.second_dictation_hotkey)) {
    settings.second_dictation_hotkey.reset();
    BASE_WARN(kTarget, "cleared a left-click second dictation shortcut");
    changed = true;
  }
  if (is_left_click(settings.capture.hotkey)) {
    settings.capture.hotkey = default_capture_hotkey();
    BASE_WARN(kTarget, "replaced a left-click capture shortcut with the default");
    changed = true;
  }
  if (set_to_left_click(settings.capture.replay_hotkey)) {
    settings.capture.replay_hotkey.reset();
    BASE_WARN(kTarget, "cleared a left-click capture replay shortcut");
    changed = true;
  }
  return changed;
}

bool reset_mouse_buttons(AppSettings& settings) {
  if (settings.labs.mouse_shortcuts) return false;
  bool reset = false;
  if (on_mouse_button(settings.dictation_hotkey)) {
    settings.dictation_hotkey = default_dictation_hotkey();
    reset = true;
  }
  if (set_on_mouse_button(settings.paste_last_hotkey)) {
    settings.paste_last_hotkey = default_paste_last_hotkey();
    reset = true;
  }
  if (set_on_mouse_button(settings.second_dictation_hotkey)) {
    settings.second_dictation_hotkey.reset();
    reset = true;
  }
  if (on_mouse_button(settings.capture.hotkey)) {
    settings.capture.hotkey = default_capture_hotkey();
    reset = true;
  }
  if (set_on_mouse_button(settings.capture.replay_hotkey)) {
    settings.capture.replay_hotkey.reset();
    reset = true;
  }
  if (reset) settings.mouse_shortcut_notice = true;
  // Logged on every load while the notice stands, so the log explains the settings window.
  if (reset || settings.mouse_shortcut_notice) {
    BASE_INFO("tavrin::app_settings::shortcut_repair",
              "reset mouse-button shortcuts: Labs › Mouse shortcuts is off");
  }
  return reset;
}

}  // namespace tavrin::app_settings::shortcut_repair
