#pragma once
// The check of a speaker's name, which the settings make of `meetings.your_name` too.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavrin::app_settings {

enum class SpeakerNameError : std::uint8_t { empty, too_long };

// The name with white space runs collapsed to one space and trimmed; `empty` when nothing is
// left, `too_long` beyond 200 characters.
std::expected<std::string, SpeakerNameError> speaker_name(std::string_view name);

}  // namespace tavrin::app_settings
