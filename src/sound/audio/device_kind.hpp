#pragma once
// What kind of input a device is, from its transport and input data source. Every read that
// fails makes the device "other", never a built-in microphone.

#include <cstdint>

#include "audio/device/device.hpp"

namespace tavrin::audio {

enum class InputKind : std::uint8_t { builtin_microphone = 0, bluetooth = 1, aggregate_or_virtual = 2, continuity_capture = 3, other = 4 };

InputKind classify_input(const device::Device& device);

}  // namespace tavrin::audio
