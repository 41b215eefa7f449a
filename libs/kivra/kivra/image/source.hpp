#pragma once
// What an image is decoded from, and the decoding itself: content sniffing, PNG and JPEG (with the
// EXIF orientation applied), SVG documents, ICNS containers, files and file URLs, each ending in
// a mip chain. Every failure is an `Error` with its message; nothing throws.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivra/image/error.hpp"
#include "kivra/image/mips.hpp"

namespace kivra::image {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

namespace source {
struct Encoded {
  Bytes bytes;
};
struct Rgba8 {  // straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes bytes;
};
struct AppIcon {
  std::string path;
  std::uint32_t size = 0;
};
struct Svg {
  Bytes bytes;
  std::uint32_t size = 0;  // the longer side in pixels; 0 for twice the natural size
};
struct File {
  std::string path;
  std::uint32_t size = 0;
};
struct FileUrl {
  std::string url;
  std::uint32_t size = 0;
};
}  // namespace source

using ImageSource =
    std::variant<source::Encoded, source::Rgba8, source::AppIcon, source::Svg, source::File, source::FileUrl>;

std::expected<Decoded, Error> decode_source(const ImageSource& source);

// Straight RGBA8 pixels of a decoded raster or document, before mip building.
struct Straight {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Whether the data is an SVG document: gzip data, or "<" after a byte-order mark and white space.
bool sniff_svg(std::string_view data);
// PNG or JPEG, at most 8192 a side and 256 MiB decoded, checked before any pixel buffer is made.
std::expected<Straight, Error> decode_raster(std::string_view data);
// The largest PNG of an ICNS container (sides of at most 8192), decoded.
std::expected<Straight, Error> decode_icns(std::string_view data);
// An SVG document drawn so that its longer side is `size` pixels (0: twice its natural size, at
// most 4096). It is read from memory with no base file, so it can reach no other file or address.
std::expected<Straight, Error> rasterise_svg(std::string_view data, std::uint32_t size);
// The path a file URL names; any other text with a colon after a scheme fails, a text without
// one is a plain path.
std::expected<std::string, Error> path_from_url(std::string_view url);
// The EXIF orientation (1 to 8) of a JPEG APP1 block's payload, none when it carries none.
std::uint16_t exif_orientation(std::string_view app1);
// The pixels turned as an EXIF orientation asks.
Straight apply_orientation(Straight image, std::uint16_t orientation);

}  // namespace kivra::image
