#include "transcription/pcm.hpp"

#include <algorithm>
#include <cmath>

#include "base/sat_cast.hpp"

namespace tavrin::transcription {

std::vector<std::uint8_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (const float sample : samples) {
    const float limited = std::isnan(sample) ? 0.0F : std::clamp(sample, -1.0F, 1.0F);
    const auto value = std::clamp(base::sat_cast<std::int32_t>(std::round(limited * 32767.0F)), -32767, 32767);
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

}  // namespace tavrin::transcription
