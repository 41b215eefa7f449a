#pragma once
// Two steps of the dictation listener's loop, by themselves so that their rules can be tested
// without a running listener: the capture host's tick and the reset of the shortcut detectors.

#include <cstdint>

#include "suppression/hotkey.hpp"

namespace tavrin::dictation::audio {
class AudioOwner;
}

namespace tavrin::recognition {

namespace capture {
class CaptureShortcuts;
}

// Advances the capture host's timers to `now_ns` (host nanoseconds); whether a capture chord is
// still armed or a tap still pending.
bool tick_capture_host(capture::CaptureShortcuts& shortcuts, dictation::audio::AudioOwner* owner, std::uint64_t now_ns);

// Resets the first detector and, when there is one, the second to the current host time; true
// when every detector reset was held, latched or waiting for a neutral keyboard (states 0, 1, 6
// and 7), so that no tap or double tap under way was cut short.
bool reset_shortcut_detectors(suppression::hotkey::ShortcutDetector& first, suppression::hotkey::ShortcutDetector* second);

}  // namespace tavrin::recognition
