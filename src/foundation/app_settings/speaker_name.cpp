#include "app_settings/speaker_name.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::app_settings {

namespace {
constexpr std::size_t kMaxNameChars = 200;
}  // namespace

std::expected<std::string, SpeakerNameError> speaker_name(std::string_view name) {
  std::string joined;
  for (std::string_view piece : base::unicode::split_white_space(name)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::unexpected(SpeakerNameError::empty);
  if (base::unicode::char_count(joined) > kMaxNameChars) return std::unexpected(SpeakerNameError::too_long);
  return joined;
}

}  // namespace tavrin::app_settings
