#include "app_settings/setting_key_index.hpp"

namespace tavrin::app_settings {

std::uint8_t setting_key_index(std::string_view key) {
  // The replay shortcut belongs to the annotate-replay feature that provides it.
  if (key == "capture.replay_hotkey") key = "labs.annotate_replay";
  for (std::size_t i = 0; i < LABS_SETTING_KEYS.size(); ++i) {
    if (LABS_SETTING_KEYS[i] == key) return static_cast<std::uint8_t>(i);
  }
  return kNoLabsFeature;
}

}  // namespace tavrin::app_settings
