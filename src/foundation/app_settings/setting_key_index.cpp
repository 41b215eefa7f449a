#include "app_settings/setting_key_index.hpp"

#include "labs/labs.hpp"

namespace tavrin::app_settings {

std::uint8_t setting_key_index(std::string_view key) {
  if (key == "capture.replay_hotkey") return static_cast<std::uint8_t>(labs::LabsFeature::annotate_replay);
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    if (labs::LABS_SETTING_KEYS[i] == key) return static_cast<std::uint8_t>(i);
  }
  return kNoLabsFeature;
}

}  // namespace tavrin::app_settings
