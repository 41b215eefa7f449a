#include "kivra_ui/screenshot_thumbnail/editor/decode.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "base/file.hpp"
#include "kivra/pixels/pixels.hpp"
#include "platform/png_image.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

float scale_of_density(std::uint32_t pixels_per_metre) {
  return std::max(std::round(static_cast<float>(pixels_per_metre) * 0.0254f / 72.0f), 1.0f);
}

base::Result<DecodedShot> decode_shot(const std::filesystem::path& path) {
  // A stored block of deflate costs a few bytes per 64 KiB: no PNG of allowed pixels is larger.
  auto file = base::file::read_regular_file(path, kLargestPixelBytes + kLargestPixelBytes / 64);
  if (!file) return std::unexpected(file.error().report("could not read the screenshot"));
  const std::string_view bytes = *file;
  // The header's size first, so that no buffer is made for a shot the image cache would refuse.
  if (bytes.size() >= 24 && bytes.starts_with(kSignature) && bytes.substr(12, 4) == "IHDR") {
    const std::uint32_t width = be32(bytes, 16), height = be32(bytes, 20);
    if (width > kLargestSide || height > kLargestSide ||
        std::uint64_t{width} * height * 4 > kLargestPixelBytes) {
      return std::unexpected(base::Report("the screenshot is too large to open (" + std::to_string(width) + "×" +
                                          std::to_string(height) + " pixels)"));
    }
  }
  auto decoded = ::platform::png::decode_stripped(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kLargestPixelBytes);
  if (!decoded) return std::unexpected(base::Report(decoded.error().text()));
  DecodedShot shot;
  shot.width = decoded->image.width;
  shot.height = decoded->image.height;
  shot.scale = decoded->pixels_per_metre ? scale_of_density(*decoded->pixels_per_metre) : 1.0f;
  std::vector<std::uint8_t> rgba = std::move(decoded->image.pixels);
  if (rgba.size() != std::size_t{shot.width} * shot.height * 4) {
    return std::unexpected(base::Report("could not decode the screenshot"));
  }
  // The shown image and the exported pixels share one buffer of straight RGBA rows.
  auto image = kivra::pixels::Pixels::new_();
  image->set(shot.width, shot.height, std::move(rgba));
  shot.pixels = image->frame().rgba;
  shot.image = std::move(image);
  return shot;
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
