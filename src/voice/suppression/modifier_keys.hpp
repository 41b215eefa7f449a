#pragma once
// The macOS event flags that a set of held modifier keys gives: the device bit of each key and
// the side-less flag of its modifier. X11 reports keys, not flags, so the tap and the detector's
// physical probes both derive flags this way.

#include <cstdint>
#include <optional>
#include <span>

namespace tavrin::suppression {

// The device bit and side-less flag of a modifier key code (54 to 63), or none for other keys.
std::optional<std::uint64_t> modifier_bits(std::uint16_t code);
std::uint64_t flags_of_keys(std::span<const std::uint16_t> codes_down);
// The side-less flags of an event from the keyboard's own modifier state at it
// (`keyboard_flags`, side-less flags), with the event's own modifier key applied when it is one
// (`key`, pressed or released by `down`): the state shows that key only from the next event.
std::uint64_t flags_at_event(std::uint64_t keyboard_flags, std::optional<std::uint16_t> key, bool down);

}  // namespace tavrin::suppression
