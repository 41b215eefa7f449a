#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::app_settings {

// The Labs feature whose setting `key` is (its number, 0 to 36); `capture.replay_hotkey` follows
// the annotate-replay feature that provides it (36); 255 for any other key.
std::uint8_t setting_key_index(std::string_view key);

inline constexpr std::uint8_t kNoLabsFeature = 255;

}  // namespace tavrin::app_settings
