#pragma once
// The closed word sets of the settings: one byte in memory, one JSON word each, read and written
// by the word-set rule of base::json (a string, or an object whose one key names the word and
// holds null).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tavrin::app_settings {

enum class SoundSet : std::uint8_t { signature, classic, click, soft, wood, analog, thock };
constexpr auto json_words(base::json::For<SoundSet>) {
  return base::json::words<SoundSet>("SoundSet", "signature", "classic", "click", "soft", "wood",
                                     "analog", "thock");
}
// The name shown in diagnostics: "Classic".
std::string_view display_name(SoundSet set);

enum class IndicatorPosition : std::uint8_t { top, bottom, hidden };
constexpr auto json_words(base::json::For<IndicatorPosition>) {
  return base::json::words<IndicatorPosition>("IndicatorPosition", "top", "bottom", "hidden");
}

enum class UpdateChannel : std::uint8_t { stable, dev };
constexpr auto json_words(base::json::For<UpdateChannel>) {
  return base::json::words<UpdateChannel>("UpdateChannel", "stable", "dev");
}

enum class RecordingAudioBehavior : std::uint8_t { mute, duck, pause_media, do_nothing };
constexpr auto json_words(base::json::For<RecordingAudioBehavior>) {
  return base::json::words<RecordingAudioBehavior>("RecordingAudioBehavior", "mute", "duck",
                                                   "pause_media", "do_nothing");
}

enum class ShortcutMode : std::uint8_t { hold, toggle };
constexpr auto json_words(base::json::For<ShortcutMode>) {
  return base::json::words<ShortcutMode>("ShortcutMode", "hold", "toggle");
}

enum class HistoryRetention : std::uint8_t { off, day, week, month, forever };
constexpr auto json_words(base::json::For<HistoryRetention>) {
  return base::json::words<HistoryRetention>("HistoryRetention", "off", "day", "week", "month",
                                             "forever");
}

enum class MeetingIndicatorCorner : std::uint8_t { top_right, top_left, bottom_right, bottom_left };
constexpr auto json_words(base::json::For<MeetingIndicatorCorner>) {
  return base::json::words<MeetingIndicatorCorner>("MeetingIndicatorCorner", "top_right",
                                                   "top_left", "bottom_right", "bottom_left");
}

enum class MeetingPolicy : std::uint8_t { ask, always_record, never_offer };
constexpr auto json_words(base::json::For<MeetingPolicy>) {
  return base::json::words<MeetingPolicy>("MeetingPolicy", "ask", "always_record", "never_offer");
}

// The side of a modifier in a stored shortcut; optional where it is used (none is null).
enum class ModifierSide : std::uint8_t { left, right, any };
constexpr auto json_words(base::json::For<ModifierSide>) {
  return base::json::words<ModifierSide>("ModifierSide", "left", "right", "any");
}

// The defaults the settings record gives these sets.
inline constexpr SoundSet kDefaultSoundSet = SoundSet::classic;
inline constexpr IndicatorPosition kDefaultIndicatorPosition = IndicatorPosition::top;
inline constexpr RecordingAudioBehavior kDefaultRecordingAudioBehavior =
    RecordingAudioBehavior::do_nothing;
inline constexpr ShortcutMode kDefaultShortcutMode = ShortcutMode::hold;
inline constexpr HistoryRetention kDefaultHistoryRetention = HistoryRetention::forever;
inline constexpr MeetingIndicatorCorner kDefaultMeetingIndicatorCorner =
    MeetingIndicatorCorner::top_right;
inline constexpr MeetingPolicy kDefaultMeetingPolicy = MeetingPolicy::never_offer;

// `updates` of the settings: the update channel, none following the build. The key is always
// written, null included.
struct UpdateSettings {
  std::optional<UpdateChannel> channel;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};
const base::json::Record<UpdateSettings>& json_record(base::json::For<UpdateSettings>);

}  // namespace tavrin::app_settings
