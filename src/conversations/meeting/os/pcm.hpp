#pragma once
// The samples of one audio buffer of a screen-capture stream as floats, in the sample formats such
// a stream delivers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrin::meeting::os {

// Format flag bits of a sample format description.
inline constexpr std::uint32_t FORMAT_IS_FLOAT = 1u << 0;
inline constexpr std::uint32_t FORMAT_IS_SIGNED_INTEGER = 1u << 2;

// The samples of one buffer as floats: `sample_count` samples of `bytes_per_sample` bytes each,
// 32-bit float, or signed little-endian integers of 4 (at most 32 bits), 3 or 2 bytes. None when
// the bytes are too few or a sample's format is not one of those.
std::optional<std::vector<float>> convert_pcm(std::span<const std::uint8_t> bytes, std::size_t sample_count,
                                              std::uint32_t bytes_per_sample, std::uint32_t bits_per_channel,
                                              std::uint32_t format_flags);

}  // namespace tavrin::meeting::os
