#include "kivra/window/keys.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "base/unicode_text.hpp"

namespace kivra::window::keys {

namespace {

using K = edit::keys::Key::Kind;

constexpr std::array<std::pair<std::string_view, K>, 18> kNamed{{
    {"Enter", K::enter},         {"Tab", K::tab},
    {"ArrowDown", K::down},      {"ArrowLeft", K::left},
    {"ArrowRight", K::right},    {"ArrowUp", K::up},
    {"End", K::end},             {"Home", K::home},
    {"PageDown", K::page_down},  {"PageUp", K::page_up},
    {"Backspace", K::backspace}, {"Delete", K::del},
    {"Insert", K::insert},       {"ContextMenu", K::context_menu},
    {"Escape", K::escape},       {"Pause", K::pause},
    {"PrintScreen", K::print_screen}, {"ScrollLock", K::scroll_lock},
}};

// F1 to F24; F25 and above are not Kivra keys.
std::optional<std::uint8_t> function_number(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return std::nullopt;
  unsigned n = 0;
  const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
  if (error != std::errc{} || end != name.data() + name.size() || name[1] == '0' || n < 1 || n > 24) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

std::optional<edit::keys::Key> named_key(std::string_view name) {
  edit::keys::Key key;
  if (name == "Space") {
    key.kind = K::text;
    key.text = " ";
    return key;
  }
  for (const auto& [w3c, kind] : kNamed) {
    if (w3c == name) {
      key.kind = kind;
      return key;
    }
  }
  if (auto n = function_number(name)) {
    key.kind = K::function;
    key.number = *n;
    return key;
  }
  return std::nullopt;
}

}  // namespace

std::optional<edit::keys::KeyEvent> map_key(const LogicalKey& key, Modifiers modifiers) {
  std::optional<edit::keys::Key> value;
  if (key.kind == LogicalKey::Kind::named) {
    value = named_key(key.value);
  } else if (key.kind == LogicalKey::Kind::character) {
    value.emplace();
    if (modifiers.command) {
      const auto first = base::unicode::decode_first(key.value);
      if (first.length == 0) return std::nullopt;
      char32_t c = first.c;
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      value->kind = K::command;
      value->character = c;
    } else {
      value->text = key.value;
    }
  }
  if (!value) return std::nullopt;
  edit::keys::KeyEvent event;
  event.named = value->kind != K::text && value->kind != K::command;
  if (event.named) {
    event.key = key.value;
  } else if (value->kind == K::command) {
    base::unicode::append_utf8(event.key, value->character);
  } else {
    event.key = value->text;
  }
  event.value = std::move(*value);
  event.shift = modifiers.shift;
  event.command = modifiers.command;
  event.option = modifiers.option;
  event.control = modifiers.control;
  event.primary = modifiers.command;
  return event;
}

std::optional<char32_t> key_base(const LogicalKey& unmodified) {
  if (unmodified.kind == LogicalKey::Kind::named) {
    if (unmodified.value == "Space") return U' ';
    return std::nullopt;
  }
  if (unmodified.kind != LogicalKey::Kind::character) return std::nullopt;
  const auto first = base::unicode::decode_first(unmodified.value);
  if (first.length == 0 || !first.valid || first.length != unmodified.value.size()) return std::nullopt;
  return first.c;
}

}  // namespace kivra::window::keys
