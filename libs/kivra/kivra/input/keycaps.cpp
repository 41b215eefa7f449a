#include "kivra/input/keycaps.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode_text.hpp"
#include "kivra/edit/keys.hpp"

namespace kivra::input::keycaps {

namespace {

using Kind = edit::keys::Key::Kind;

// Caps merge within a second of the last one, vanish 1.5 s after their last update, and three
// show at once; press markers go after 0.12 s and take six styles in turn.
constexpr double kMergeSeconds = 1.0;
constexpr double kCapSeconds = 1.5;
constexpr std::size_t kCapsShown = 3;
constexpr double kMarkerSeconds = 0.12;
constexpr std::uint8_t kMarkerStyles = 6;

std::string symbols(bool control, bool option, bool shift, bool command) {
  std::string out;
  if (control) out += "\u2303";
  if (option) out += "\u2325";
  if (shift) out += "\u21E7";
  if (command) out += "\u2318";
  return out;
}

// The text with its first character upper-cased; a lone space as ␣.
std::string capitalised(std::string_view text) {
  if (text == " ") return "\u2423";
  if (text.empty()) return {};
  const std::size_t first = base::unicode::first_chars(text, 1).size();
  return base::unicode::to_upper(text.substr(0, first)) + std::string(text.substr(first));
}

std::optional<std::string> named_label(Kind kind) {
  switch (kind) {
    case Kind::enter: return "\u21A9";
    case Kind::backspace: return "\u232B";
    case Kind::del: return "\u2326";
    case Kind::left: return "\u2190";
    case Kind::right: return "\u2192";
    case Kind::up: return "\u2191";
    case Kind::down: return "\u2193";
    case Kind::home: return "\u2196";
    case Kind::end: return "\u2198";
    case Kind::page_up: return "\u21DE";
    case Kind::page_down: return "\u21DF";
    case Kind::insert: return "Ins";
    case Kind::print_screen: return "PrtSc";
    case Kind::scroll_lock: return "ScrLk";
    case Kind::pause: return "Pause";
    case Kind::escape: return "\u238B";
    case Kind::tab: return "\u21E5";
    case Kind::context_menu: return "\u2263";
    default: return std::nullopt;
  }
}

std::string chord_key_label(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"up", "\u2191"},        {"down", "\u2193"},        {"left", "\u2190"},      {"right", "\u2192"},
      {"space", "\u2423"},     {"enter", "\u21A9"},       {"tab", "\u21E5"},       {"escape", "\u238B"},
      {"delete", "\u2326"},    {"backspace", "\u232B"},   {"home", "\u2196"},      {"end", "\u2198"},
      {"pageup", "\u21DE"},    {"pagedown", "\u21DF"},    {"insert", "Ins"},       {"minus", "-"},
      {"equal", "="},          {"comma", ","},            {"period", "."},         {"slash", "/"},
      {"semicolon", ";"},      {"quote", "'"},            {"bracketleft", "["},    {"bracketright", "]"},
      {"backslash", "\\"},     {"backquote", "`"},
  };
  for (const auto& [key, label] : table) {
    if (key == name) return std::string(label);
  }
  return capitalised(name);
}

}  // namespace

Overlay::Overlay(std::optional<Theme> theme, std::uint8_t options, bool clicks, float scale, float cap_size, float gap)
    : scale_(scale), cap_size_(cap_size), gap_(gap), theme_(theme), options_(options == 255 ? 0 : options) {
  if (theme) caps_.emplace();
  if (clicks) markers_.emplace();
}

void Overlay::key(const edit::keys::KeyEvent& key, double now, bool secure) {
  if (!caps_) return;
  const edit::keys::Key& value = key.value;
  const bool chorded = key.control || key.option || key.command || key.primary;
  if (value.kind == Kind::modifier) {
    if (!value.pressed) return;
    using M = edit::keys::Key::Modifier;
    if (value.modifier == M::fn) {
      add("fn", false, now);
      return;
    }
    // The key itself counts as held, whether or not its own flag came with it.
    const M m = value.modifier;
    add(symbols(key.control || m == M::control_left || m == M::control_right,
                key.option || m == M::alt_left || m == M::alt_right, key.shift || m == M::shift_left || m == M::shift_right,
                key.command || key.primary || m == M::super_left || m == M::super_right),
        false, now);
    return;
  }
  std::string label;
  if (value.kind == Kind::text) {
    if (!chorded) {
      if (secure) {
        std::string dots;
        for (std::size_t n = base::unicode::char_count(value.text); n > 0; --n) dots += "\u2022";
        add(std::move(dots), true, now);
      } else {
        add(value.text, true, now);
      }
      return;
    }
    label = capitalised(value.text);
  } else if (value.kind == Kind::command) {
    std::string ch;
    base::unicode::append_utf8(ch, value.character);
    label = capitalised(ch);
  } else if (value.kind == Kind::function) {
    label = "F" + std::to_string(value.number);
  } else {
    label = named_label(value.kind).value_or("");
  }
  if (chorded) label = symbols(key.control, key.option, key.shift, key.command || key.primary) + label;
  add(std::move(label), false, now);
}

void Overlay::chord(std::uint8_t modifiers, std::string_view key_name, double now) {
  if (!caps_) return;
  add(symbols((modifiers & 1U) != 0, (modifiers & 2U) != 0, (modifiers & 4U) != 0, (modifiers & 8U) != 0) +
          chord_key_label(key_name),
      false, now);
}

void Overlay::press(double now, float x, float y) {
  if (!markers_) return;
  markers_->push_back(PressMarker{next_id_++, x, y, now});
}

void Overlay::add(std::string label, bool typed, double now) {
  if (!caps_->empty()) {
    Cap& last = caps_->back();
    if (now - last.time <= kMergeSeconds && last.typed == typed) {
      if (typed) {
        last.label += label;
        last.time = now;
        return;
      }
      if (last.label == label) {
        ++last.count;
        last.time = now;
        return;
      }
    }
  }
  caps_->push_back(Cap{std::move(label), next_id_++, now, 1, typed});
}

Shown Overlay::frame(double now) {
  Shown shown;
  std::vector<std::uint64_t> caps_now;
  if (caps_) {
    std::erase_if(*caps_, [&](const Cap& c) { return now - c.time >= kCapSeconds; });
    const std::size_t from = caps_->size() > kCapsShown ? caps_->size() - kCapsShown : 0;
    shown.caps.assign(caps_->begin() + static_cast<std::ptrdiff_t>(from), caps_->end());
    for (const Cap& c : shown.caps) caps_now.insert(caps_now.end(), {c.id, c.count, c.label.size()});
  }
  std::vector<std::uint64_t> markers_now;
  if (markers_) {
    std::erase_if(*markers_, [&](const PressMarker& m) { return now - m.time >= kMarkerSeconds; });
    for (const PressMarker& m : *markers_) {
      shown.markers.emplace_back(m, static_cast<std::uint8_t>(m.id % kMarkerStyles));
      markers_now.push_back(m.id);
    }
  }
  shown.changed = caps_now != shown_caps_ || markers_now != shown_markers_;
  shown_caps_ = std::move(caps_now);
  shown_markers_ = std::move(markers_now);
  return shown;
}

}  // namespace kivra::input::keycaps
