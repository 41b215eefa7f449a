#include "marvex_capture/hosted_input.hpp"

#include <string_view>

#include "base/unicode_text.hpp"

namespace marvex_capture::hosted_input {

bool HostedInput::ink(const Modifiers& m) {
  if (m.command || m.control) {
    shift_latch_ = m.shift;
    return false;
  }
  if (!m.shift) {
    shift_latch_ = false;
    return false;
  }
  if (m.option) {
    shift_latch_ = true;
    return false;
  }
  return !shift_latch_;
}

std::optional<capture::CaptureInput> HostedInput::translate(std::uint64_t t, const HostedEvent& event) {
  if (const auto* b = std::get_if<Button>(&event)) {
    const bool shift = ink(b->modifiers);
    if (b->pressed) return capture::CaptureInput{capture::input::PointerDown{t, b->x, b->y, b->secondary, shift}};
    return capture::CaptureInput{capture::input::PointerUp{t, b->x, b->y, b->secondary, shift}};
  }
  if (const auto* m = std::get_if<Motion>(&event)) {
    return capture::CaptureInput{capture::input::PointerMoved{t, m->x, m->y, ink(m->modifiers)}};
  }
  if (const auto* s = std::get_if<Scroll>(&event)) {
    if (s->dx == 0 && s->dy == 0) return std::nullopt;
    return capture::CaptureInput{capture::input::Scroll{t, s->x, s->y, s->dx, s->dy}};
  }
  const auto& k = std::get<Key>(event);
  return key_input(t, k.text, k.modifiers);
}

std::optional<capture::CaptureInput> key_input(std::uint64_t t, const std::optional<std::string>& text,
                                               const Modifiers& m) {
  if (!m.command && !m.control) return std::nullopt;
  if (!text) return std::nullopt;
  // Named as a Linux desktop names its keys ("Ctrl+Shift+S"), a letter in upper case.
  std::string chord;
  if (m.control) chord += "Ctrl+";
  if (m.option) chord += "Alt+";
  if (m.shift) chord += "Shift+";
  if (m.command) chord += "Super+";
  const std::string key = text->size() == 1 ? std::string(1, base::unicode::ascii_upper((*text)[0])) : *text;
  return capture::CaptureInput{capture::input::KeyChord{t, chord + key}};
}

std::optional<char32_t> ansi_key_char(std::uint16_t code) {
  // Key codes 0 to 47 in order; NUL marks the codes without a character.
  using namespace std::literals;
  static constexpr std::u32string_view keys = U"asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm."sv;
  if (code >= keys.size() || keys[code] == U'\0') return std::nullopt;
  return keys[code];
}

}  // namespace marvex_capture::hosted_input
