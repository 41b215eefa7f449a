#include "control/settings/shortcut_text.hpp"

#include <array>
#include <optional>
#include <vector>

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::control::settings {

namespace {

using base::unicode::ascii_lower;

using app_settings::hotkeys::HotkeyModifiers;
using app_settings::hotkeys::ModifierSide;
using app_settings::hotkeys::ShortcutSlot;

struct NamedKey {
  std::string_view word;  // lower case, as typed
  std::int16_t code;      // macOS virtual key code, which the settings store on every system
  std::string_view label;
};

// Stored key codes are macOS virtual key codes everywhere; the Linux layer maps them to X11.
constexpr NamedKey kNamedKeys[] = {
    {"a", 0, "A"},   {"s", 1, "S"},   {"d", 2, "D"},   {"f", 3, "F"},   {"h", 4, "H"},   {"g", 5, "G"},
    {"z", 6, "Z"},   {"x", 7, "X"},   {"c", 8, "C"},   {"v", 9, "V"},   {"b", 11, "B"},  {"q", 12, "Q"},
    {"w", 13, "W"},  {"e", 14, "E"},  {"r", 15, "R"},  {"y", 16, "Y"},  {"t", 17, "T"},  {"1", 18, "1"},
    {"2", 19, "2"},  {"3", 20, "3"},  {"4", 21, "4"},  {"6", 22, "6"},  {"5", 23, "5"},  {"=", 24, "="},
    {"9", 25, "9"},  {"7", 26, "7"},  {"-", 27, "-"},  {"8", 28, "8"},  {"0", 29, "0"},  {"]", 30, "]"},
    {"o", 31, "O"},  {"u", 32, "U"},  {"[", 33, "["},  {"i", 34, "I"},  {"p", 35, "P"},  {"l", 37, "L"},
    {"j", 38, "J"},  {"'", 39, "'"},  {"k", 40, "K"},  {";", 41, ";"},  {"\\", 42, "\\"}, {",", 43, ","},
    {"/", 44, "/"},  {"n", 45, "N"},  {"m", 46, "M"},  {".", 47, "."},  {"`", 50, "`"},  {"§", 10, "§"},
    {"section", 10, "§"},
    {"return", 36, "Return"},  {"enter", 36, "Return"},  {"tab", 48, "Tab"},  {"space", 49, "Space"},
    {"delete", 51, "Delete"},  {"backspace", 51, "Delete"},  {"escape", 53, "Esc"},  {"esc", 53, "Esc"},
    {"forwarddelete", 117, "Forward Delete"},  {"home", 115, "Home"},  {"end", 119, "End"},
    {"pageup", 116, "Page Up"},  {"pagedown", 121, "Page Down"},  {"left", 123, "Left"},
    {"right", 124, "Right"},  {"down", 125, "Down"},  {"up", 126, "Up"},  {"menu", 110, "Menu"},
    {"pause", 113, "Pause"},  {"scrolllock", 107, "Scroll Lock"},
    {"f1", 122, "F1"},   {"f2", 120, "F2"},   {"f3", 99, "F3"},    {"f4", 118, "F4"},   {"f5", 96, "F5"},
    {"f6", 97, "F6"},    {"f7", 98, "F7"},    {"f8", 100, "F8"},   {"f9", 101, "F9"},   {"f10", 109, "F10"},
    {"f11", 103, "F11"}, {"f12", 111, "F12"}, {"f13", 105, "F13"}, {"f14", 107, "F14"}, {"f15", 113, "F15"},
    {"f16", 106, "F16"}, {"f17", 64, "F17"},  {"f18", 79, "F18"},  {"f19", 80, "F19"},  {"f20", 90, "F20"},
};

enum class Modifier : std::uint8_t { control, option, shift, command };

std::optional<Modifier> modifier_named(std::string_view word) {
  if (word == "opt" || word == "alt" || word == "option") return Modifier::option;
  if (word == "ctrl" || word == "control") return Modifier::control;
  if (word == "shift") return Modifier::shift;
  if (word == "cmd" || word == "command" || word == "win" || word == "meta" || word == "super") return Modifier::command;
  return std::nullopt;
}

std::optional<ModifierSide>& slot_of(HotkeyModifiers& modifiers, Modifier modifier) {
  switch (modifier) {
    case Modifier::control: return modifiers.control;
    case Modifier::option: return modifiers.option;
    case Modifier::shift: return modifiers.shift;
    case Modifier::command: return modifiers.command;
  }
  return modifiers.command;
}

bool any_modifier(const HotkeyModifiers& m) { return m.control || m.option || m.shift || m.command; }

std::string appears_twice(std::string_view word) { return std::string(word) + " appears twice"; }

ControlFailure refused(std::string message) { return {std::move(message), "invalid-value"}; }

}  // namespace

std::expected<HotkeyKey, ControlFailure> parse_key_name(std::string_view word) {
  if (auto button = app_settings::hotkeys::parse_mouse_button(word)) {
    return app_settings::hotkeys::key_display_name(word);
  }
  std::string lower = ascii_lower(base::unicode::trim(word));
  std::erase_if(lower, [](char c) { return c == ' ' || c == '_'; });
  for (const NamedKey& key : kNamedKeys) {
    if (key.word == lower) return HotkeyKey{key.code, std::string(key.label)};
  }
  return std::unexpected(refused(std::string(desktop::i18n::translate("Unsupported key"))));
}

bool is_function_key(std::string_view name) {
  if (name.empty() || (name[0] != 'F' && name[0] != 'f')) return false;
  std::string_view digits = name.substr(1);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  unsigned value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 20) return false;
  }
  return value >= 1;
}

bool is_special_key(std::string_view name) {
  const std::string lower = ascii_lower(base::unicode::trim(name));
  if (lower == "menu" || lower == "pause") return true;
  return app_settings::hotkeys::is_scroll_lock(name);
}

std::expected<void, ControlFailure> check_special_key_alone(const Hotkey& shortcut) {
  if (!shortcut.key || app_settings::hotkeys::mouse_button_of(shortcut.key->code)) return {};
  if (!is_special_key(shortcut.key->label) || any_modifier(shortcut.modifiers) || shortcut.modifiers.function) {
    return {};
  }
  std::string name = base::unicode::to_lower(shortcut.key->label);
  std::erase(name, ' ');
  return std::unexpected(refused("add a modifier, such as option+" + name));
}

std::expected<void, ControlFailure> check_slot_key(ShortcutSlot slot, const Hotkey& shortcut) {
  if (slot == ShortcutSlot::dictation_hotkey || slot == ShortcutSlot::second_dictation_hotkey) return {};
  if (shortcut.key) return {};
  return std::unexpected(refused(std::string(desktop::i18n::translate("Add a key"))));
}

std::expected<Hotkey, ControlFailure> parse_shortcut(std::string_view text, const KeyNameParser& parse_key) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    words.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::string_view word : words) {
    if (word.empty()) {
      return std::unexpected(refused("expected modifiers and a key joined by +, such as option+space"));
    }
  }

  Hotkey shortcut;
  bool sided = false;
  for (std::string_view word : words) {
    const std::string lower = ascii_lower(word);
    std::optional<ModifierSide> prefix;
    std::string_view rest = lower;
    for (auto [text_of, side] : {std::pair{std::string_view("left-"), ModifierSide::left},
                                 std::pair{std::string_view("left"), ModifierSide::left},
                                 std::pair{std::string_view("right-"), ModifierSide::right},
                                 std::pair{std::string_view("right"), ModifierSide::right}}) {
      if (rest.starts_with(text_of)) {
        prefix = side;
        rest.remove_prefix(text_of.size());
        break;
      }
    }
    if (auto modifier = modifier_named(rest)) {
      const ModifierSide side = prefix.value_or(ModifierSide::either);
      auto& held = slot_of(shortcut.modifiers, *modifier);
      if (!held) {
        held = side;
      } else if ((*held == ModifierSide::left && side == ModifierSide::right) ||
                 (*held == ModifierSide::right && side == ModifierSide::left)) {
        held = ModifierSide::both;
      } else {
        return std::unexpected(refused(appears_twice(word)));
      }
      if (prefix) sided = true;
      continue;
    }
    if (!prefix && (lower == "fn" || lower == "function" || lower == "globe")) {
      if (shortcut.modifiers.function) return std::unexpected(refused(appears_twice(word)));
      shortcut.modifiers.function = true;
      continue;
    }
    if (shortcut.key) return std::unexpected(refused("a shortcut has at most one key"));
    // "left" or "right" alone names an arrow key.
    auto key = parse_key(prefix && rest.empty() ? std::string_view(lower) : word);
    if (!key) return std::unexpected(std::move(key).error());
    shortcut.key = std::move(*key);
  }

  const auto& m = shortcut.modifiers;
  if (!shortcut.key) {
    if (!any_modifier(m) && !m.function) return std::unexpected(refused("expected at least one modifier or key"));
    return shortcut;
  }
  if (sided) return std::unexpected(refused("left- and right- apply only to shortcuts without a key"));
  if (m.function) return std::unexpected(refused("fn can't be combined with a key"));
  if (any_modifier(m)) return shortcut;
  const HotkeyKey& key = *shortcut.key;
  const auto button = app_settings::hotkeys::mouse_button_of(key.code);
  if (button == 1 || app_settings::hotkeys::parse_mouse_button(key.label) == 1) {
    return std::unexpected(refused("mouse1 (left click) needs a modifier, such as option+mouse1"));
  }
  if (is_function_key(key.label) || button || is_special_key(key.label)) return shortcut;
  return std::unexpected(refused("add a modifier, such as option+" + ascii_lower(key.label)));
}

}  // namespace tavrin::control::settings
