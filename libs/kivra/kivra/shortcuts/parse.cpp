#include "kivra/shortcuts/parse.hpp"

#include <array>
#include <utility>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "kivra/edit/keys.hpp"

namespace kivra::shortcuts {

std::string ShortcutError::text() const {
  switch (kind) {
    case Kind::already_registered: return "shortcut is already registered";
    case Kind::unsupported: return "global shortcuts are unsupported in this desktop session";
    case Kind::invalid_accelerator: return "invalid accelerator: " + detail;
    case Kind::app_not_running: return "the shortcut's app is not running";
    case Kind::unknown_registration: return "unknown shortcut registration";
    case Kind::permission_declined: return "shortcut permission was declined";
    case Kind::backend: return "shortcut backend: " + detail;
  }
  return "shortcut backend: " + detail;
}

}  // namespace kivra::shortcuts

namespace kivra::shortcuts::parse {

namespace {

std::vector<KeyRow> build_table() {
  static constexpr std::array<std::string_view, 26> letters{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                                            "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  static constexpr std::array<std::string_view, 10> digits{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static constexpr std::array<std::string_view, 24> fkeys{"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",
                                                          "f9",  "f10", "f11", "f12", "f13", "f14", "f15", "f16",
                                                          "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
  std::vector<KeyRow> rows;
  for (std::size_t i = 0; i < letters.size(); ++i) rows.push_back({static_cast<std::uint8_t>(0x04 + i), letters[i]});
  rows.push_back({0x27, digits[0]});
  for (std::size_t i = 1; i < digits.size(); ++i) rows.push_back({static_cast<std::uint8_t>(0x1D + i), digits[i]});
  for (std::size_t i = 0; i < 12; ++i) rows.push_back({static_cast<std::uint8_t>(0x3A + i), fkeys[i]});
  for (std::size_t i = 12; i < 24; ++i) rows.push_back({static_cast<std::uint8_t>(0x68 + i - 12), fkeys[i]});
  const KeyRow named[] = {
      {0x29, "escape"}, {0x28, "enter"}, {0x2C, "space"}, {0x2B, "tab"}, {0x2A, "backspace"}, {0x4C, "delete"},
      {0x49, "insert"}, {0x4A, "home"}, {0x4D, "end"}, {0x4B, "pageup"}, {0x4E, "pagedown"}, {0x50, "left"},
      {0x4F, "right"}, {0x52, "up"}, {0x51, "down"}, {0x2D, "minus"}, {0x2E, "equal"}, {0x36, "comma"},
      {0x37, "period"}, {0x38, "slash"}, {0x33, "semicolon"}, {0x34, "quote"}, {0x2F, "bracketleft"},
      {0x30, "bracketright"}, {0x31, "backslash"}, {0x35, "backquote"},
  };
  for (const KeyRow& r : named) rows.push_back(r);
  return rows;
}

std::optional<std::uint8_t> code_named(std::string_view name) {
  for (const KeyRow& r : key_table()) {
    if (r.name == name) return r.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_of(std::uint8_t code) {
  for (const KeyRow& r : key_table()) {
    if (r.code == code) return r.name;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_word(std::string_view token) {
  if (token == "ctrl" || token == "control") return modifier::ctrl;
  if (token == "alt" || token == "option") return modifier::alt;
  if (token == "shift") return modifier::shift;
  if (token == "cmd" || token == "command" || token == "meta" || token == "logo" || token == "super") return modifier::super;
  return std::nullopt;
}

std::string alias(std::string token) {
  static constexpr std::pair<std::string_view, std::string_view> words[] = {
      {"esc", "escape"},  {"del", "delete"},       {"ins", "insert"},    {"pgup", "pageup"},  {"pgdn", "pagedown"},
      {"return", "enter"}, {"numpadenter", "enter"}, {"spacebar", "space"}, {"arrowup", "up"}, {"arrowdown", "down"},
      {"arrowleft", "left"}, {"arrowright", "right"}, {"'", "quote"},    {",", "comma"},      {"-", "minus"},
      {".", "period"},    {"/", "slash"},           {";", "semicolon"},  {"=", "equal"},      {"[", "bracketleft"},
      {"\\", "backslash"}, {"]", "bracketright"},    {"`", "backquote"},
  };
  for (const auto& [from, to] : words) {
    if (token == from) return std::string(to);
  }
  if (token.size() == 4 && token.starts_with("key") && token[3] >= 'a' && token[3] <= 'z') return token.substr(3);
  if (token.size() == 6 && token.starts_with("digit") && token[5] >= '0' && token[5] <= '9') return token.substr(5);
  return token;
}

// W3C code names of the keys outside the table, for the error of `from_physical_key`.
std::string w3c_name(std::uint8_t code) {
  namespace c = input::physical_input::code;
  switch (code) {
    case c::caps_lock: return "CapsLock";
    case c::num_lock: return "NumLock";
    case c::numpad_enter: return "NumpadEnter";
    case 0x46: return "PrintScreen";
    case 0x47: return "ScrollLock";
    case 0x48: return "Pause";
    case 0x64: return "IntlBackslash";
    case 0x65: return "ContextMenu";
    case 0x87: return "IntlRo";
    case 0x89: return "IntlYen";
    case 0x90: return "Lang1";
    case 0x91: return "Lang2";
    case c::control_left: return "ControlLeft";
    case c::shift_left: return "ShiftLeft";
    case c::alt_left: return "AltLeft";
    case c::super_left: return "MetaLeft";
    case c::control_right: return "ControlRight";
    case c::shift_right: return "ShiftRight";
    case c::alt_right: return "AltRight";
    case c::super_right: return "MetaRight";
    case c::fn: return "Fn";
    default: break;
  }
  if (code >= 0x59 && code <= 0x61) return "Numpad" + std::to_string(code - 0x58);
  if (code == 0x62) return "Numpad0";
  return "Unidentified";
}

}  // namespace

const std::vector<KeyRow>& key_table() {
  static const std::vector<KeyRow> table = build_table();
  return table;
}

std::expected<Shortcut, ShortcutError> Shortcut::make(std::uint8_t key, std::uint8_t modifiers) {
  if (!name_of(key) || (modifiers & ~0x0F) != 0) {
    return std::unexpected(ShortcutError::invalid(w3c_name(key)));
  }
  return Shortcut(key, modifiers);
}

std::expected<Shortcut, ShortcutError> Shortcut::from_str(std::string_view text) {
  const auto fail = [&] { return std::unexpected(ShortcutError::invalid(std::string(text))); };
  std::uint8_t modifiers = 0;
  std::optional<std::uint8_t> key;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string token = base::unicode::ascii_lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (const auto bit = modifier_word(token)) {
      if (key || (modifiers & *bit) != 0) return fail();
      modifiers = static_cast<std::uint8_t>(modifiers | *bit);
    } else {
      if (key) return fail();
      key = code_named(alias(token));
      if (!key) return fail();
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return fail();
  return Shortcut(*key, modifiers);
}

std::expected<Shortcut, ShortcutError> Shortcut::from_physical_key(std::uint8_t code,
                                                                   const input::physical_input::Flags& held) {
  if (!name_of(code)) return std::unexpected(ShortcutError::invalid(w3c_name(code)));
  std::uint8_t m = 0;
  if (held.control) m |= modifier::ctrl;
  if (held.option) m |= modifier::alt;
  if (held.shift) m |= modifier::shift;
  if (held.command || held.primary) m |= modifier::super;
  return Shortcut(code, m);
}

std::string_view Shortcut::key_name() const {
  const auto name = name_of(key_);
  if (!name) base::fatal("validated physical shortcut key");
  return *name;
}

std::string Shortcut::to_string() const {
  std::string out;
  if ((modifiers_ & modifier::ctrl) != 0) out += "ctrl+";
  if ((modifiers_ & modifier::alt) != 0) out += "alt+";
  if ((modifiers_ & modifier::shift) != 0) out += "shift+";
  if ((modifiers_ & modifier::super) != 0) out += "super+";
  out += key_name();
  return out;
}

bool Shortcut::matches_key(const edit::keys::KeyEvent& event) const {
  if (event.shift != ((modifiers_ & modifier::shift) != 0) || event.command != ((modifiers_ & modifier::super) != 0) ||
      event.option != ((modifiers_ & modifier::alt) != 0) || event.control != ((modifiers_ & modifier::ctrl) != 0)) {
    return false;
  }
  const std::string_view name = key_name();
  if (name.size() != 1) return false;
  if (event.value.kind == edit::keys::Key::Kind::command) {
    const char32_t c = event.value.character;
    return c < 128 && base::unicode::ascii_lower(c) == static_cast<char32_t>(name[0]);
  }
  return !event.named && event.key.size() == 1 && base::unicode::ascii_lower(event.key[0]) == name[0];
}

std::expected<void, ShortcutError> Shortcut::require_modifier() const {
  const std::string_view name = key_name();
  const bool fkey = name.size() > 1 && name[0] == 'f' && name[1] >= '0' && name[1] <= '9';
  if (fkey || (modifiers_ & (modifier::ctrl | modifier::alt | modifier::super)) != 0) return {};
  return std::unexpected(ShortcutError::invalid(to_string() + " needs ⌘, ⌃ or ⌥"));
}

std::vector<std::string> Shortcut::menu_keycaps() const {
  std::vector<std::string> caps = keys::modifier_keycaps((modifiers_ & modifier::ctrl) != 0, (modifiers_ & modifier::alt) != 0,
                                                         (modifiers_ & modifier::shift) != 0, (modifiers_ & modifier::super) != 0);
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"up", "↑"},        {"down", "↓"},      {"left", "←"},      {"right", "→"},       {"tab", "⇥"},
      {"enter", "↩"},     {"escape", "⎋"},    {"backspace", "⌫"}, {"delete", "⌦"},      {"home", "↖"},
      {"end", "↘"},       {"pageup", "⇞"},    {"pagedown", "⇟"},  {"space", "Space"},   {"insert", "Insert"},
      {"minus", "-"},     {"equal", "="},     {"comma", ","},     {"period", "."},      {"slash", "/"},
      {"semicolon", ";"}, {"quote", "'"},     {"backslash", "\\"}, {"backquote", "`"}, {"bracketleft", "["},
      {"bracketright", "]"},
  };
  const std::string_view name = key_name();
  for (const auto& [n, label] : labels) {
    if (n == name) {
      caps.emplace_back(label);
      return caps;
    }
  }
  // The F-keys and the letters in upper case; digits stay as they are.
  caps.push_back(base::unicode::ascii_upper(name));
  return caps;
}

}  // namespace kivra::shortcuts::parse

namespace kivra::shortcuts::keys {

std::vector<std::string> modifier_keycaps(bool control, bool option, bool shift, bool command) {
  std::vector<std::string> caps;
  if (control) caps.emplace_back("⌃");
  if (option) caps.emplace_back("⌥");
  if (shift) caps.emplace_back("⇧");
  if (command) caps.emplace_back("⌘");
  return caps;
}

}  // namespace kivra::shortcuts::keys
