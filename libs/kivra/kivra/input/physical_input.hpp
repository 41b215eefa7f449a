#pragma once
// One physical keyboard input as the window layer reports it: a key going down or up with the
// modifiers held, a change of the modifiers alone, or a reset (the window lost the keyboard).
//
// Key codes are SDL scancodes, which are the keys' USB HID usages: the same number for the same
// position on every layout. The keys a shortcut may name and the eight modifier keys all lie
// below 255; 255 is "no key", and codes SDL gives above it (media keys) pack as none. SDL never
// reports Fn, so Fn has a private code that only scripted input produces.
//
// Physical Control is the Command group (its keys are the Super keys of the tracker and set
// `command` and `primary`), physical Super the Control group, Alt is Option: Linux shortcuts are
// typed with Control where macOS ones use Command.

#include <cstdint>

namespace kivra::input::physical_input {

namespace code {
inline constexpr std::uint8_t a = 0x04;  // a to z follow in order
inline constexpr std::uint8_t digit1 = 0x1E;  // 1 to 9, then 0 at 0x27
inline constexpr std::uint8_t digit0 = 0x27;
inline constexpr std::uint8_t enter = 0x28;
inline constexpr std::uint8_t escape = 0x29;
inline constexpr std::uint8_t backspace = 0x2A;
inline constexpr std::uint8_t tab = 0x2B;
inline constexpr std::uint8_t space = 0x2C;
inline constexpr std::uint8_t caps_lock = 0x39;
inline constexpr std::uint8_t num_lock = 0x53;
inline constexpr std::uint8_t numpad_enter = 0x58;
inline constexpr std::uint8_t control_left = 0xE0;  // then shift, alt, super; the right four follow
inline constexpr std::uint8_t shift_left = 0xE1;
inline constexpr std::uint8_t alt_left = 0xE2;
inline constexpr std::uint8_t super_left = 0xE3;
inline constexpr std::uint8_t control_right = 0xE4;
inline constexpr std::uint8_t shift_right = 0xE5;
inline constexpr std::uint8_t alt_right = 0xE6;
inline constexpr std::uint8_t super_right = 0xE7;
inline constexpr std::uint8_t fn = 0xFE;
inline constexpr std::uint8_t none = 0xFF;
}  // namespace code

// A platform scancode as a physical key code: codes beyond one byte are none.
constexpr std::uint8_t from_scancode(unsigned scancode) {
  return scancode > 0 && scancode < code::none ? static_cast<std::uint8_t>(scancode) : code::none;
}

// The modifier flags held. `primary` is the platform's shortcut modifier, set with `command`.
struct Flags {
  bool shift = false;
  bool command = false;
  bool option = false;
  bool control = false;
  bool primary = false;
  friend bool operator==(const Flags&, const Flags&) = default;
};

struct PhysicalInput {
  enum class Kind : std::uint8_t { key, modifiers, reset };
  Kind kind = Kind::reset;
  Flags flags;
  bool pressed = false;
  bool repeat = false;
  std::uint8_t code = code::none;

  static constexpr PhysicalInput key(std::uint8_t key_code, bool down, Flags held, bool repeat = false) {
    return PhysicalInput{Kind::key, held, down, repeat, key_code};
  }
  static constexpr PhysicalInput modifiers(Flags held) { return PhysicalInput{Kind::modifiers, held, false, false, code::none}; }
  static constexpr PhysicalInput reset() { return PhysicalInput{}; }

  // The physical key, for key inputs; none otherwise.
  constexpr std::uint8_t key_code() const { return kind == Kind::key ? code : code::none; }
  constexpr bool escape_down() const { return kind == Kind::key && pressed && code == code::escape; }
  // The flags as the record reports them: a reset reports none held.
  constexpr Flags held() const { return kind == Kind::reset ? Flags{} : flags; }
  friend bool operator==(const PhysicalInput&, const PhysicalInput&) = default;
};

}  // namespace kivra::input::physical_input
