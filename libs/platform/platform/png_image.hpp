#pragma once
// PNG files decoded with libpng into 8-bit pixels with straight alpha.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::png {

enum class Layout : std::uint8_t { rgba, argb };  // the byte order of each pixel in memory

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of width × 4 bytes, nothing between them
};

// What went wrong ("not a PNG image", "the PNG image is damaged", "the PNG image is too large")
// and the decoder's own message.
struct DecodeError {
  std::string what;
  std::string cause;
  std::string text() const { return cause.empty() ? what : what + ": " + cause; }
};

// Images whose pixels would take more than 512 MiB are refused.
std::expected<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes, Layout layout);

// The same as RGBA, each sample's high byte kept as it is (16-bit files are cut to 8 bits, never
// converted from linear light), with the `pHYs` density when its unit is the metre. Images whose
// pixels would take more than `largest_bytes` are refused before they are allocated.
struct Stripped {
  Decoded image;
  std::optional<std::uint32_t> pixels_per_metre;
};
std::expected<Stripped, DecodeError> decode_stripped(std::span<const std::uint8_t> bytes, std::uint64_t largest_bytes);

// A PNG file of 8-bit RGBA pixels with straight alpha; empty when libpng refuses them.
std::vector<std::uint8_t> encode_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace platform::png
