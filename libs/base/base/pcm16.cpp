#include "base/pcm16.hpp"

#include <algorithm>
#include <cmath>

namespace base::pcm16 {

std::int16_t from_float(float sample) {
  if (!std::isfinite(sample)) return 0;
  const double scaled = static_cast<double>(std::clamp(sample, -1.0F, 1.0F)) * 32767.0;
  return static_cast<std::int16_t>(std::lround(scaled));
}

void append_le(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + samples.size() * 2);
  for (const float sample : samples) {
    const auto bits = static_cast<std::uint16_t>(from_float(sample));
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
}

}  // namespace base::pcm16
