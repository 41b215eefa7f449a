#pragma once
// Encoded images the image tests make themselves: PNGs through libpng, JPEGs through libjpeg with
// an EXIF orientation block, and ICNS containers around PNGs.

#include <cstdint>
#include <string>
#include <vector>

namespace kivra::image::fixtures {

// width × height straight RGBA pixels, each one's red its column and green its row.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255);
std::string png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
// A 1 × 1 PNG whose header announces another size.
std::string png_header_only(std::uint32_t width, std::uint32_t height);
// A grey JPEG with an EXIF block carrying the orientation (none when 0).
std::string jpeg(std::uint32_t width, std::uint32_t height, std::uint16_t orientation);
// An ICNS container of the PNG entries, each with a type of four letters.
std::string icns(const std::vector<std::string>& pngs);

}  // namespace kivra::image::fixtures
