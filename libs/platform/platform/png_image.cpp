#include "platform/png_image.hpp"

#include <png.h>

namespace platform::png {

namespace {
constexpr std::uint64_t kAllocationLimit = 536'870'912;
}

std::expected<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes, Layout layout) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    std::string cause = image.message;
    png_image_free(&image);
    return std::unexpected(DecodeError{"not a PNG image", std::move(cause)});
  }
  image.format = layout == Layout::rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_ARGB;
  if (std::uint64_t{image.width} * image.height * 4 > kAllocationLimit) {
    png_image_free(&image);
    return std::unexpected(DecodeError{"the PNG image is too large", {}});
  }
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string cause = image.message;
    png_image_free(&image);
    return std::unexpected(DecodeError{"the PNG image is damaged", std::move(cause)});
  }
  return out;
}

std::vector<std::uint8_t> encode_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (rgba.size() < std::size_t{width} * height * 4) return {};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) return {};
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr) == 0) return {};
  out.resize(size);
  return out;
}

}  // namespace platform::png
