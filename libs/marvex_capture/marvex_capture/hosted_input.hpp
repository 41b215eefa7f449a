#pragma once
// The host's pointer and key events turned into capture input: Shift held alone draws ink, and
// key presses with Command or Control become key chords such as "Ctrl+S".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "marvex_capture/capture/telemetry.hpp"

namespace marvex_capture::hosted_input {

struct Modifiers {
  bool command = false, control = false, option = false, shift = false;
};

struct Button {
  bool pressed = false;
  bool secondary = false;
  Modifiers modifiers;
  double x = 0, y = 0;
};
struct Motion {
  Modifiers modifiers;
  double x = 0, y = 0;
};
struct Scroll {
  double x = 0, y = 0, dx = 0, dy = 0;
};
struct Key {
  Modifiers modifiers;
  std::optional<std::string> text;
};
using HostedEvent = std::variant<Button, Motion, Scroll, Key>;

class HostedInput {
 public:
  std::optional<capture::CaptureInput> translate(std::uint64_t t, const HostedEvent& event);

 private:
  bool ink(const Modifiers& m);
  // Set while a Shift that joined Command, Control or Option is still down: it draws no ink.
  bool shift_latch_ = false;
};

std::optional<capture::CaptureInput> key_input(std::uint64_t t, const std::optional<std::string>& text,
                                               const Modifiers& modifiers);
// The character of a key code on the ANSI layout, or none.
std::optional<char32_t> ansi_key_char(std::uint16_t code);

}  // namespace marvex_capture::hosted_input
