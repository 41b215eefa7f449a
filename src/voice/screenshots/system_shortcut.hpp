#pragma once
// Whether the screenshot chord collides with one of the desktop's own screenshot shortcuts (the
// desktop then takes the key first), and opening the desktop's keyboard settings to free it. On
// Linux the shortcuts are GNOME Shell's; the macOS symbolic-hotkey table keeps its own rule.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "suppression/event.hpp"

namespace tavrin::screenshots::system_shortcut {

using suppression::hotkey::ChordMatcher;

// The side-less modifiers of a chord: command 0x100000, shift 0x20000, control 0x40000, option
// 0x80000.
std::uint64_t chord_mask(const ChordMatcher& chord);

// A key and its side-less modifiers.
struct SystemKey {
  std::uint16_t key = 0;
  std::uint64_t mask = 0;
  friend bool operator==(const SystemKey&, const SystemKey&) = default;
};

// macOS: the entries of the symbolic hotkeys 28, 29, 30, 31 and 184; none: the defaults domain
// is missing, so every hotkey has its default.
struct SymbolicHotkey {
  bool enabled = true;
  std::optional<SystemKey> parameters;
};
using SymbolicHotkeys = std::optional<std::map<int, SymbolicHotkey>>;
bool collides_with_symbolic(const ChordMatcher& chord, const SymbolicHotkeys& hotkeys);

// GNOME: an accelerator such as "<Shift><Super>4" or "Print" as the key code the keyboard layer
// stores for that key (Print is the key macOS calls F13) and its modifiers; none when it names
// no key Tavrin can store.
std::optional<SystemKey> parse_accelerator(std::string_view accelerator);
// Each of the desktop's shortcuts with its accelerators (an empty list is a shortcut turned
// off); none: the desktop has no such settings, and nothing collides.
using Accelerators = std::optional<std::vector<std::vector<std::string>>>;
bool collides_with_accelerators(const ChordMatcher& chord, const Accelerators& shortcuts);

// Reads the desktop's shortcuts and compares; a modifier-only chord never collides.
bool system_hotkey_conflict(const ChordMatcher& chord);

// The answer for a chord, kept 2 s: the view that shows it is built often.
class ConflictCache {
 public:
  using Clock = std::chrono::steady_clock;
  bool check(const std::optional<ChordMatcher>& chord, Clock::time_point now,
             const std::function<bool(const ChordMatcher&)>& compare);

 private:
  std::optional<std::optional<ChordMatcher>> chord_;
  Clock::time_point at_{};
  bool result_ = false;
};

// Whether the current screenshot chord collides (cached).
bool conflicts();

// A page of the desktop's own settings: the keyboard, or its keyboard shortcuts.
enum class DesktopSettingsPage : std::uint8_t { keyboard, shortcuts };

// Starts the first of GNOME's and KDE's settings programs for the page that starts, in a session
// of its own so that it outlives Tavrin, without waiting for it; what the last one said when none
// starts. The one way Tavrin opens the desktop's settings.
base::Result<void> open_desktop_settings(DesktopSettingsPage page);

// Opens the desktop's keyboard settings; where nothing starts it logs "could not open Keyboard
// settings".
void open_keyboard_settings();

}  // namespace tavrin::screenshots::system_shortcut
