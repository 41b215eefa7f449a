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

}  // namespace tavrin::suppression
