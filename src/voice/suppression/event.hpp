#pragma once
// One keyboard or mouse event as the event tap forwards it to the shortcut detectors, and the
// runtime form of a stored shortcut that both compare against.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavrin::suppression {

enum class TapKind : std::uint8_t { modifiers = 0, key = 1, hid_key = 2, mouse = 3, taps_reset = 4 };

struct TapEvent {
  TapKind kind = TapKind::key;
  bool is_down = false;  // press or release for `key` and `mouse`; false for `modifiers`
  std::uint16_t code = 0;  // macOS virtual key code, or 0x8000 | n for mouse button n
  std::uint64_t flags = 0;  // macOS event flags, device-side modifier bits included
  // For `hid_key`: the raw timestamp, the host time of the callback, which one became `time`.
  std::uint64_t raw_time = 0;
  std::uint64_t callback_time = 0;
  std::uint8_t time_source = 0;
  std::uint64_t seq = 0;
  std::uint64_t time = 0;  // host ns; 0 for `taps_reset`
};

// Event flag bits: the device bits of each side, the side-less flags, fn.
namespace flag {
inline constexpr std::uint64_t left_control = 0x1, right_control = 0x2000;
inline constexpr std::uint64_t left_shift = 0x2, right_shift = 0x4;
inline constexpr std::uint64_t left_command = 0x8, right_command = 0x10;
inline constexpr std::uint64_t left_option = 0x20, right_option = 0x40;
inline constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000,
                               command = 0x100000, fn = 0x800000;
inline constexpr std::uint64_t any_modifier = 0x9E0000;
inline constexpr std::uint64_t any_but_fn = 0x1E0000;
inline constexpr std::uint64_t device_bits = 0x207F;
}  // namespace flag

inline constexpr std::uint16_t MOUSE_CODE = 0x8000;

namespace hotkey {

// Side of a modifier in a chord.
namespace side {
inline constexpr std::uint8_t left = 0, right = 1, either = 2, both = 3, none = 255;
}

struct ChordMatcher {
  std::uint16_t kind = 2;  // 0 modifier-only, 1 with a key, 2 no shortcut
  std::uint16_t key = 0;
  bool fn = false;
  std::uint8_t control = side::none;
  std::uint8_t option = side::none;
  std::uint8_t shift = side::none;
  std::uint8_t command = side::none;
  friend bool operator==(const ChordMatcher&, const ChordMatcher&) = default;
};

// Slots: 0 dictation, 1 paste-last, 2 Control+Option+V, 3 capture, 4 replay, 5 second
// dictation, 6 cancel; an empty slot holds kind 2.
using ShortcutSnapshot = std::array<ChordMatcher, 7>;

}  // namespace hotkey

// The process-wide shortcut snapshot: published whenever the shortcut settings are applied or the
// keyboard layout changes; readers take a copy.
void publish_shortcuts(const hotkey::ShortcutSnapshot& snapshot);
hotkey::ShortcutSnapshot current_shortcuts();
// Runs `published` after every publish for as long as the returned token lives (the tap, which
// grabs the new shortcuts at once).
std::shared_ptr<void> follow_shortcuts(std::function<void()> published);
// Runs the followers without a new snapshot: what the tap grabs besides the shortcuts changed.
void notify_shortcut_followers();

}  // namespace tavrin::suppression
