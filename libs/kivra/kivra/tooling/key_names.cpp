#include "kivra/tooling/key_names.hpp"

#include <array>

#include "base/json_value.hpp"
#include "base/unicode_text.hpp"

namespace kivra::tooling::key_names {

namespace {

constexpr std::array<std::string_view, 18> kNamed = {
    "Enter", "Backspace", "Delete", "Left",   "Right",  "Up",     "Down",       "Home",       "End",
    "PageUp", "PageDown", "Insert", "PrintScreen", "ScrollLock", "Pause", "Escape", "Tab", "ContextMenu",
};

bool is_true(const base::json::Value& event, const char* member) {
  const auto it = event.find(member);
  return it != event.end() && it->is_boolean() && it->get<bool>();
}

// The text when it is exactly one Unicode scalar value.
bool one_character(std::string_view text) {
  return !text.empty() && base::unicode::is_valid_utf8(text) && base::unicode::char_count(text) == 1;
}

}  // namespace

Modifiers modifiers(const base::json::Value& event) {
  if (!event.is_object()) return {};
  auto flag = [&](const char* member) { return static_cast<std::uint8_t>(is_true(event, member) ? 1 : 0); };
  return Modifiers{flag("shift"), flag("cmd"), flag("alt"), flag("ctrl"), flag("logo")};
}

std::optional<Key> key(std::string_view name) {
  for (std::size_t i = 0; i < kNamed.size(); ++i) {
    if (name == kNamed[i]) return Key{static_cast<key_kind::Named>(i)};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    unsigned n = 0;
    bool digits = true;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && n >= 1 && n <= 24) return Key{key_kind::Function{static_cast<std::uint8_t>(n)}};
  }
  if (one_character(name)) return Key{key_kind::Character{std::string(name)}};
  return std::nullopt;
}

std::optional<std::string> base(const base::json::Value& event, std::string_view name, const Modifiers& held) {
  if (const auto it = event.find("base"); it != event.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (one_character(text)) return text;
    return std::nullopt;
  }
  if (!one_character(name) || held.alt) return std::nullopt;
  std::string lowered(name);
  if (lowered.size() == 1) lowered[0] = base::unicode::ascii_lower(lowered[0]);
  return lowered;
}

std::string name_of(const Key& key) {
  struct Name {
    std::string operator()(key_kind::Named named) const { return std::string(kNamed[static_cast<std::size_t>(named)]); }
    std::string operator()(const key_kind::CommandChar& c) const {
      std::string text;
      base::unicode::append_utf8(text, c.c);
      return text;
    }
    std::string operator()(const key_kind::Function& f) const { return "F" + std::to_string(f.n); }
    std::string operator()(const key_kind::Character& c) const { return c.text; }
  };
  return std::visit(Name{}, key);
}

}  // namespace kivra::tooling::key_names
