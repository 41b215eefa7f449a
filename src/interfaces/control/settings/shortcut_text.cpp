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

std::expected<HotkeyKey, ControlFailure> parse_shortcut_key(std::string_view word) {
  auto key = app_settings::hotkeys::parse_typed_key(word);
  if (!key) return std::unexpected(refused(std::string(desktop::i18n::translate(key.error()))));
  return std::move(*key);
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

std::expected<void, ControlFailure> require_shortcut_key(ShortcutTarget target, const Hotkey& shortcut) {
  switch (static_cast<std::uint8_t>(target)) {
    case 1: case 2: case 3: case 5: case 6: break;
    default: return {};  // dictation, second dictation, and values no shortcut has
  }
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
