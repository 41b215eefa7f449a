#include "app_settings/hotkeys/hotkey_names.hpp"

#include "base/unicode_text.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::app_settings::hotkeys {
namespace {

void append_modifier(std::string& out, std::string_view name, const std::optional<ModifierSide>& side) {
  if (!side) return;
  if (!out.empty()) out += '+';
  switch (*side) {
    case ModifierSide::left: out += "left-"; break;
    case ModifierSide::right: out += "right-"; break;
    case ModifierSide::either: break;
    case ModifierSide::both:
      out += "left-";
      out += name;
      out += "+right-";
      break;
  }
  out += name;
}

using base::unicode::equals_ignoring_ascii_case;

// A decimal number that fits 16 bits, with an optional leading "+".
std::optional<std::uint16_t> parse_u16(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}


struct TypedKey {
  std::string_view text;  // lower case, spaces and underscores removed
  std::int16_t code;      // macOS virtual key code, which the settings store on every system
  std::string_view label;
};

// Named keys, with the labels the key's code is shown by.
constexpr TypedKey kNamedKeys[] = {
    {"up", 126, "Up"},          {"down", 125, "Down"},         {"left", 123, "Left"},
    {"right", 124, "Right"},    {"tab", 48, "Tab"},            {"end", 119, "End"},
    {"home", 115, "Home"},      {"help", 114, "Help"},         {"space", 49, "Space"},
    {"enter", 36, "Return"},    {"return", 36, "Return"},      {"delete", 51, "Delete"},
    {"backspace", 51, "Delete"}, {"pageup", 116, "Page Up"},   {"pagedown", 121, "Page Down"},
    {"forwarddelete", 117, "Forward Delete"},
    // Ours: the cancel default is typed "esc", and Menu, Pause and Scroll Lock are PC keys kept
    // at the macOS codes the tap maps them to.
    {"esc", 53, "Esc"},         {"escape", 53, "Esc"},         {"section", 10, "§"},
    {"§", 10, "§"},             {"menu", 110, "Menu"},         {"pause", 113, "Pause"},
    {"scrolllock", 107, "Scroll Lock"},
};

constexpr std::int16_t kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                          103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// The US layout's keys, for a process that cannot read the layout (no X display).
constexpr std::pair<char, std::int16_t> kUsKeys[] = {
    {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},   {'z', 6},  {'x', 7},  {'c', 8},
    {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15},  {'y', 16}, {'t', 17}, {'1', 18},
    {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'=', 24},  {'9', 25}, {'7', 26}, {'-', 27},
    {'8', 28}, {'0', 29}, {']', 30}, {'o', 31}, {'u', 32}, {'[', 33},  {'i', 34}, {'p', 35}, {'l', 37},
    {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41}, {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46},
    {'.', 47}, {'`', 50},
};

// F1 to F20 as "f", an optional "+", then the number (leading zeros allowed).
std::optional<unsigned> function_key(std::string_view text) {
  if (!text.starts_with('f')) return std::nullopt;
  text.remove_prefix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 20) return std::nullopt;
  }
  if (number < 1) return std::nullopt;
  return number;
}

std::optional<std::int16_t> us_key(char32_t c) {
  for (const auto& [typed, code] : kUsKeys) {
    if (static_cast<char32_t>(typed) == c) return code;
  }
  return std::nullopt;
}

}  // namespace

std::string modifier_names(const Hotkey& hotkey) {
  std::string out;
  const HotkeyModifiers& m = hotkey.modifiers;
  if (m.function) out += "fn";
  append_modifier(out, "control", m.control);
  append_modifier(out, "option", m.option);
  append_modifier(out, "shift", m.shift);
  append_modifier(out, "command", m.command);
  if (hotkey.key) {
    std::string label = base::unicode::to_lower(hotkey.key->label);
    std::erase(label, ' ');
    if (!out.empty()) out += '+';
    out += label;
  }
  return out;
}

std::optional<std::uint16_t> parse_mouse_button(std::string_view name) {
  constexpr std::string_view kMouse = "mouse";
  if (name.size() < kMouse.size() || !equals_ignoring_ascii_case(name.substr(0, 5), kMouse)) {
    return std::nullopt;
  }
  auto number = parse_u16(base::unicode::trim(name.substr(kMouse.size())));
  if (!number || *number < 1 || *number > kMouseButtons) return std::nullopt;
  return number;
}

bool is_scroll_lock(std::string_view name) {
  std::string squeezed;
  for (char c : base::unicode::trim(name)) {
    if (c != ' ' && c != '_') squeezed += c;
  }
  return equals_ignoring_ascii_case(squeezed, "scrolllock");
}

HotkeyKey key_display_name(std::string_view name) {
  if (auto button = parse_mouse_button(name)) {
    return HotkeyKey{mouse_button_code(*button), "Mouse " + std::to_string(*button)};
  }
  const std::string_view trimmed = base::unicode::trim(name);
  if (is_scroll_lock(trimmed)) return HotkeyKey{0, "Scroll Lock"};
  if (equals_ignoring_ascii_case(trimmed, "section")) return HotkeyKey{0, "§"};
  if (base::unicode::char_count(trimmed) == 1) return HotkeyKey{0, base::unicode::to_upper(trimmed)};
  std::string label;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = trimmed.find(' ', start);
    const std::string_view piece = trimmed.substr(start, space - start);
    if (start > 0) label += ' ';
    const std::size_t first = base::unicode::first_chars(piece, 1).size();
    label += base::unicode::to_upper(piece.substr(0, first));
    label += piece.substr(first);
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return HotkeyKey{0, std::move(label)};
}

std::expected<HotkeyKey, std::string> parse_typed_key(std::string_view text) {
  auto unsupported = [] { return std::unexpected(std::string(kUnsupportedKey)); };
  std::string lower = base::unicode::to_lower(base::unicode::trim(text));
  std::erase_if(lower, [](char c) { return c == ' ' || c == '_'; });
  if (lower.starts_with("mouse")) {
    const std::string_view digits = std::string_view(lower).substr(5);
    // parse_mouse_button also takes spaces; here the rest is only an optional "+" and digits.
    if (digits.empty() || digits.find_first_not_of("+0123456789") != std::string_view::npos) return unsupported();
    auto button = parse_mouse_button(lower);
    if (!button) return unsupported();
    return HotkeyKey{mouse_button_code(*button), "Mouse " + std::to_string(*button)};
  }
  for (const TypedKey& key : kNamedKeys) {
    if (key.text == lower) return HotkeyKey{key.code, std::string(key.label)};
  }
  if (auto number = function_key(lower)) return HotkeyKey{kFunctionKeys[*number - 1], "F" + std::to_string(*number)};
  const auto first = base::unicode::decode_first(lower);
  if (!first.valid || first.length != lower.size()) return unsupported();
  std::string label = base::unicode::to_upper(lower);
  if (!keyboard::ensure_layout()) {
    if (auto code = us_key(first.c)) return HotkeyKey{*code, std::move(label)};
    return unsupported();
  }
  auto found = keyboard::key_code_for_char(first.c, false);
  if (!found) return unsupported();
  return HotkeyKey{static_cast<std::int16_t>(found->code), std::move(label)};
}

}  // namespace tavrin::app_settings::hotkeys
