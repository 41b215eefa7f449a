#include "desktop_shell/window/shortcut_monitor.hpp"

#include <array>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "platform/x11_hotkeys.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {

namespace hk = app_settings::hotkeys;
using Event = kivra_ui::host::CaptureEvent;

constexpr std::uint16_t kEscape = 0x35;

// The modifier keys' usages: left Control, Shift, Alt and Super, then the right ones.
constexpr std::uint16_t kLeftControl = 0xE0;
constexpr std::uint16_t kRightControl = 0xE4;
bool is_modifier_usage(std::uint16_t usage) { return usage >= kLeftControl && usage <= 0xE7; }

struct Label {
  std::uint16_t code;
  const char* text;
};
constexpr Label kLabels[] = {
    {0x24, "Return"}, {0x30, "Tab"},  {0x31, "Space"}, {0x33, "Delete"}, {0x40, "F17"}, {0x4F, "F18"},
    {0x50, "F19"},    {0x5A, "F20"},  {0x60, "F5"},    {0x61, "F6"},     {0x62, "F7"},  {0x63, "F3"},
    {0x64, "F8"},     {0x65, "F9"},   {0x67, "F11"},   {0x69, "F13"},    {0x6A, "F16"}, {0x6B, "F14"},
    {0x6D, "F10"},    {0x6F, "F12"},  {0x71, "F15"},   {0x72, "Help"},   {0x73, "Home"}, {0x74, "Page Up"},
    {0x75, "Forward Delete"}, {0x76, "F4"}, {0x77, "End"}, {0x78, "F2"}, {0x79, "Page Down"}, {0x7A, "F1"},
    {0x7B, "Left"},   {0x7C, "Right"}, {0x7D, "Down"}, {0x7E, "Up"},
};

// Keys that may stand alone: F1 to F20, Help, Home, Page Up, End and Page Down.
bool stands_alone(std::uint16_t code) {
  const auto label = key_label(code);
  if (!label) return false;
  if ((*label)[0] == 'F' && label->size() > 1 && (*label)[1] >= '0' && (*label)[1] <= '9') return true;
  return *label == "Help" || *label == "Home" || *label == "Page Up" || *label == "End" || *label == "Page Down";
}

std::optional<hk::ModifierSide> side_of(bool left, bool right) {
  if (left && right) return hk::ModifierSide::both;
  if (left) return hk::ModifierSide::left;
  if (right) return hk::ModifierSide::right;
  return std::nullopt;
}

int count(const hk::HotkeyModifiers& m) {
  int n = m.function ? 1 : 0;
  for (const auto& side : {m.control, m.option, m.shift, m.command}) {
    if (side) n += *side == hk::ModifierSide::both ? 2 : 1;
  }
  return n;
}

hk::HotkeyModifiers either_sides(hk::HotkeyModifiers m) {
  for (auto* side : {&m.control, &m.option, &m.shift, &m.command}) {
    if (*side) *side = hk::ModifierSide::either;
  }
  return m;
}

// A single printable character in upper case, or none.
std::optional<std::string> typed_label(const std::string& text) {
  const auto first = base::unicode::decode_first(text);
  if (!first.valid || first.length != text.size()) return std::nullopt;
  const char32_t c = first.c;
  if (c < 32 || (c >= 127 && c <= 159)) return std::nullopt;
  return base::unicode::to_upper(text);
}

}  // namespace

std::optional<std::uint16_t> key_code_of_usage(std::uint16_t usage) {
  if (usage > 0xFF) return std::nullopt;
  return ::platform::x11::virtual_key_of_usage(static_cast<std::uint8_t>(usage));
}

std::optional<std::string> key_label(std::uint16_t code) {
  for (const auto& label : kLabels) {
    if (label.code == code) return std::string(label.text);
  }
  return std::nullopt;
}

hk::HotkeyModifiers ShortcutMonitor::held() const {
  const auto down = [&](std::uint16_t usage) { return modifiers_down_.count(usage) > 0; };
  hk::HotkeyModifiers m;
  // Super stands for Command and Alt for Option in stored chords.
  m.control = side_of(down(kLeftControl), down(kRightControl));
  m.shift = side_of(down(0xE1), down(0xE5));
  m.option = side_of(down(0xE2), down(0xE6));
  m.command = side_of(down(0xE3), down(0xE7));
  return m;
}

void ShortcutMonitor::send(Event event) { events_.push_back(std::move(event)); }

void ShortcutMonitor::flags_changed() {
  auto set = held();
  if (!sided_ && count(set) != 1) {
    for (auto* side : {&set.control, &set.option, &set.shift, &set.command}) {
      if (*side && *side != hk::ModifierSide::both) *side = hk::ModifierSide::either;
    }
  }
  if (!set.empty()) {
    if (key_pressed_) return;
    if (count(set) >= count(kept_)) kept_ = set;
    send(Event{Event::Kind::held, hk::Hotkey{kept_, std::nullopt}, {}});
    return;
  }
  const bool pressed = std::exchange(key_pressed_, false);
  if (!pressed && !kept_.empty()) send(Event{Event::Kind::recorded, hk::Hotkey{kept_, std::nullopt}, {}});
  kept_ = {};
}

void ShortcutMonitor::key_down(const MonitorInput& input) {
  if (input.repeat) return;
  const auto code = key_code_of_usage(input.usage);
  if (code == kEscape) {
    finished_ = true;
    send(Event{Event::Kind::cancelled, {}, {}});
    return;
  }
  const auto modifiers = held();
  const bool any = !modifiers.empty();
  key_pressed_ = any;
  kept_ = {};
  std::optional<std::string> label;
  if (code) label = key_label(*code);
  if (code && !label) label = typed_label(input.text);
  if (!label) {
    send(Event{Event::Kind::message, {}, std::string(desktop::i18n::translate("Unsupported key"))});
    return;
  }
  if (!any && !stands_alone(*code)) {
    send(Event{Event::Kind::message, {}, std::string(desktop::i18n::translate("Add a modifier"))});
    return;
  }
  send(Event{Event::Kind::recorded,
             hk::Hotkey{either_sides(modifiers), hk::HotkeyKey{static_cast<std::int16_t>(*code), std::move(*label)}}, {}});
}

bool ShortcutMonitor::take(const MonitorInput& input) {
  if (input.kind == MonitorInput::Kind::button) {
    if (!input.pressed) return mouse_;
    if (!mouse_) return false;
    if (input.button >= hk::kMouseButtons) return true;
    const auto modifiers = held();
    kept_ = {};
    if (!modifiers.empty()) key_pressed_ = true;
    const auto number = static_cast<std::uint16_t>(input.button + 1);
    send(Event{Event::Kind::recorded,
               hk::Hotkey{either_sides(modifiers), hk::HotkeyKey{hk::mouse_button_code(number), "Mouse " + std::to_string(number)}},
               {}});
    return true;
  }
  if (is_modifier_usage(input.usage)) {
    if (input.repeat) return true;
    if (input.pressed) {
      modifiers_down_.insert(input.usage);
    } else {
      modifiers_down_.erase(input.usage);
    }
    flags_changed();
    return true;
  }
  if (input.pressed) key_down(input);
  return true;
}

kivra_ui::host::CaptureEvent ShortcutMonitor::next() {
  if (events_.empty()) return {};
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace tavrin::desktop_shell::window
