#pragma once
// Float samples as 16-bit PCM: the one conversion every writer and sender of audio uses.

#include <cstdint>
#include <span>
#include <vector>

namespace base::pcm16 {

// A sample that is not finite (NaN or an infinity) gives 0; any other is clamped to -1..1,
// multiplied by 32767 and rounded to the nearest integer, halves away from zero, so that the
// result lies in -32767..32767.
std::int16_t from_float(float sample);
// Each sample as a signed 16-bit little-endian value, two bytes per sample, appended to `out`.
void append_le(std::span<const float> samples, std::vector<std::uint8_t>& out);

}  // namespace base::pcm16
