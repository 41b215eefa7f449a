#pragma once
// Float samples as the 16-bit PCM the live stream carries.

#include <cstdint>
#include <span>
#include <vector>

namespace tavrin::transcription {

// Each sample limited to -1..1, times 32767, rounded half away from zero, as a signed 16-bit
// little-endian value (NaN: 0); two bytes per sample, in order.
std::vector<std::uint8_t> to_pcm16(std::span<const float> samples);

}  // namespace tavrin::transcription
