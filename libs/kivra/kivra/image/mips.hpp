#pragma once
// Mip chains of images: premultiplied in linear light, stored sRGB-encoded, so that downscaled
// levels keep their brightness and transparent edges never darken.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kivra/image/error.hpp"
#include "kivra/pixels/pixels.hpp"

namespace kivra::image {

// `Mip` and `Decoded` are the pixels' own (kivra/pixels/pixels.hpp); a chain built here runs down
// to 1 × 1.

inline constexpr std::uint32_t kLargestSide = 8192;

// The chain of straight-alpha RGBA8 pixels; sides of 1 to 8192 and exactly width × height × 4
// bytes, else "RGBA image dimensions or byte length are invalid".
std::expected<Decoded, Error> build_mips(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> straight);
// The same chain from a decoded buffer the caller hands over: an opaque image's buffer becomes
// the base level without a copy.
std::expected<Decoded, Error> build_mips(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>&& straight);

// The sRGB transfer functions: a byte to linear light, and linear light (0 to 1) to the nearest byte.
float srgb_decode(std::uint8_t byte);
std::uint8_t srgb_encode(float linear);

}  // namespace kivra::image
