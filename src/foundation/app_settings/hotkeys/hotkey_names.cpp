#include "app_settings/hotkeys/hotkey_names.hpp"

#include "base/unicode_text.hpp"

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

}  // namespace tavrin::app_settings::hotkeys
