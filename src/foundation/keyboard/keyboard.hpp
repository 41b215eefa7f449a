#pragma once
// Key codes and synthetic keyboard events. Shortcuts are stored with macOS virtual key codes on
// every platform, so a lookup answers such a code; the platform layer maps it to its own keys.
// Every event made here carries SYNTHETIC_MARKER so that the event tap can tell the app's own
// events from the user's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/report.hpp"

namespace tavrin::keyboard {

inline constexpr std::uint64_t SYNTHETIC_MARKER = 0x5441'5652'494E'4B42;  // "TAVRINKB"
// A code that no key of a standard keyboard produces; the chord breaker presses it.
inline constexpr std::uint16_t NEUTRAL_KEY = 68;

inline constexpr std::uint64_t SHIFT_MASK = 0x20000;
inline constexpr std::uint64_t CONTROL_MASK = 0x40000;
inline constexpr std::uint64_t COMMAND_MASK = 0x100000;
inline constexpr std::uint16_t SHIFT_KEY = 56;
inline constexpr std::uint16_t CONTROL_KEY = 59;
inline constexpr std::uint16_t COMMAND_KEY = 55;
inline constexpr std::uint16_t RETURN_KEY = 36;

// The modifier state of the layer that the paste chord types on ("the Command layer"). On Linux
// the paste chord is Control+V, so that layer is the one with Control held.
inline constexpr std::uint32_t COMMAND_LAYER_STATE = 1;

// ---- Layouts -----------------------------------------------------------------------------------

// One keyboard layout as the platform offers it: what key `code` types in a modifier state
// (0 plain, COMMAND_LAYER_STATE the command layer); none for a key without output or a dead key.
class LayoutSource {
 public:
  virtual ~LayoutSource() = default;
  virtual std::optional<std::string> translate(std::uint16_t code, std::uint32_t state) const = 0;
};

// The layout as lookups see it: immutable once built, shared by reference.
struct KeyLayout {
  std::unordered_map<char32_t, std::uint16_t> plain;
  std::unordered_map<char32_t, std::uint16_t> command;

  std::optional<std::uint16_t> key_for(char32_t c, bool command_layer) const;
  friend bool operator==(const KeyLayout&, const KeyLayout&) = default;
};

struct KeyForChar {
  std::uint16_t code = 0;  // macOS virtual key code
  bool shift = false;      // whether Shift is needed to type the character (never, so far)
};

// Fills the process-wide layout cache once; the desktop start-up calls it early.
base::Result<void> ensure_layout();
// Loads the layout again; whether it differs from the cached one. A failure keeps the old one.
base::Result<bool> refresh_layout();
// The cached layout, none before the first load. A refresh that finds the same layout keeps the
// same object, so a holder can tell a change by the pointer even when someone else refreshed.
std::shared_ptr<const KeyLayout> cached_layout();
// The key that types `c` on the current layout; `command_layer` looks on the paste chord's layer
// first. Fails with "current keyboard layout has no key for 'c'" when no key types it.
base::Result<KeyForChar> key_code_for_char(char32_t c, bool command_layer);
// The character a key code types, from the cached layout; none without a cached layout.
std::optional<char32_t> char_for_key_code(std::uint16_t code);

// The map of one layout in one modifier state (key codes 0 to 127, lowest code wins).
std::unordered_map<char32_t, std::uint16_t> layout_map(const LayoutSource& source,
                                                       std::uint32_t state);
// The first key whose whole output is `text` (ASCII letters compared without case).
std::optional<std::uint16_t> scan_for_key(const LayoutSource& source, std::string_view text,
                                          std::uint32_t state);

// ---- Events ------------------------------------------------------------------------------------

struct KeyEvent {
  enum class Type : std::uint8_t { key_down, key_up, flags_changed };
  Type type = Type::key_down;
  bool down = true;
  std::uint16_t code = 0;  // macOS virtual key code
  std::uint64_t flags = 0;
  std::uint64_t user_data = SYNTHETIC_MARKER;
  std::u16string text;  // a typed chunk; empty for ordinary keys
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct Modifier {
  std::uint64_t mask = 0;
  std::uint16_t code = 0;
};

struct Chord {
  std::vector<Modifier> modifiers;
  std::uint16_t key = 0;
  std::uint64_t flags = 0;
  std::uint8_t press_count = 1;
};

// A key code in 54 to 63 is a modifier key: its events are flags changes.
KeyEvent key_event(std::uint16_t code, bool down, std::uint64_t flags);
std::vector<KeyEvent> chord_events(const Chord& chord);

struct LineBreak {
  friend bool operator==(const LineBreak&, const LineBreak&) = default;
};
// A chunk of at most 20 UTF-16 code units, or a line break.
using TypedSegment = std::variant<std::u16string, LineBreak>;
std::vector<TypedSegment> typed_segments(std::string_view text);

// Where synthetic events go. `post` delivers the events in order with `pause` between two
// consecutive ones; it fails with "could not create keyboard event", posting nothing, when one of
// them cannot be made on this platform.
class EventPoster {
 public:
  virtual ~EventPoster() = default;
  virtual base::Result<void> post(std::span<const KeyEvent> events,
                                  std::chrono::milliseconds pause) = 0;
};

// Posts the paste layer's modifier with the key that types `c` (four events, 15 ms apart).
base::Result<void> post_command_key(char32_t c);
base::Result<void> paste_keystroke();
// Control+Shift+V, with which Linux terminals paste.
base::Result<void> terminal_paste_keystroke();
// Types `text` as Unicode key events, a line break as Shift+Return.
base::Result<void> type_text(std::string_view text);
struct Press {
  bool down = true;
};
// The neutral key's events for `presses`, with `flags` and the marker; not posted.
std::vector<KeyEvent> neutral_key_events(std::span<const Press> presses, std::uint64_t flags);

// ---- The platform ------------------------------------------------------------------------------

// What the platform's keyboard offers: the current layout and an ASCII-capable one (none when
// there is none), and the poster of events.
class KeyboardSystem : public EventPoster {
 public:
  // Fails with "no keyboard layout input source is available".
  virtual base::Result<std::shared_ptr<const LayoutSource>> current_layout() = 0;
  virtual std::shared_ptr<const LayoutSource> ascii_capable_layout() = 0;
};

// The platform's keyboard (keyboard_linux.cpp).
std::shared_ptr<KeyboardSystem> platform_keyboard();

// Replaces the keyboard for tests and empties the layout cache; null goes back to the platform.
void install_keyboard_for_tests(std::shared_ptr<KeyboardSystem> keyboard);

}  // namespace tavrin::keyboard
