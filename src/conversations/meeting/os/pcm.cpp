#include "meeting/os/pcm.hpp"

#include <cstring>
#include <limits>

namespace tavrin::meeting::os {

namespace {

std::optional<float> screen_sample(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t bits,
                                   std::uint32_t flags) {
  if ((flags & FORMAT_IS_FLOAT) != 0) {
    if (size != 4) return std::nullopt;
    float value = 0.0f;
    std::memcpy(&value, bytes, 4);
    return value;
  }
  if ((flags & FORMAT_IS_SIGNED_INTEGER) == 0) return std::nullopt;
  switch (size) {
    case 4: {
      if (bits > 32) return std::nullopt;
      const auto raw = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) / 2147483648.0);
    }
    case 3: {
      std::int32_t value = static_cast<std::int32_t>(bytes[0]) | static_cast<std::int32_t>(bytes[1]) << 8 |
                           static_cast<std::int32_t>(bytes[2]) << 16;
      if ((bytes[2] & 0x80) != 0) value -= 1 << 24;  // the sign is the third byte's
      return static_cast<float>(static_cast<double>(value) / 8388608.0);
    }
    case 2: {
      const auto raw = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
      return static_cast<float>(static_cast<double>(static_cast<std::int16_t>(raw)) / 32768.0);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<float>> convert_pcm(std::span<const std::uint8_t> bytes, std::size_t sample_count,
                                              std::uint32_t bytes_per_sample, std::uint32_t bits_per_channel,
                                              std::uint32_t format_flags) {
  if (bytes_per_sample != 0 && sample_count > std::numeric_limits<std::size_t>::max() / bytes_per_sample)
    return std::nullopt;
  if (sample_count * bytes_per_sample > bytes.size()) return std::nullopt;
  std::vector<float> samples;
  samples.reserve(sample_count);
  for (std::size_t i = 0; i < sample_count; ++i) {
    if (bytes_per_sample == 0) return std::nullopt;
    auto sample = screen_sample(bytes.data() + i * bytes_per_sample, bytes_per_sample, bits_per_channel, format_flags);
    if (!sample) return std::nullopt;
    samples.push_back(*sample);
  }
  return samples;
}

}  // namespace tavrin::meeting::os
