#include "platform/png_image.hpp"

#include <png.h>

#include <cstring>

namespace platform::png {

namespace {
constexpr std::uint64_t kAllocationLimit = 536'870'912;

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string cause;
};

void read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < count) png_error(png, "the file ends early");
  std::memcpy(out, reader->bytes.data() + reader->at, count);
  reader->at += count;
}

void on_error(png_structp png, png_const_charp message) {
  static_cast<MemoryReader*>(png_get_error_ptr(png))->cause = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::expected<Stripped, DecodeError> decode_stripped(std::span<const std::uint8_t> bytes, std::uint64_t largest_bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::unexpected(DecodeError{"not a PNG image", {}});
  MemoryReader reader{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &on_error, &on_warning);
  if (png == nullptr) return std::unexpected(DecodeError{"the PNG image is damaged", "no memory"});
  png_infop info = png_create_info_struct(png);
  // Everything that outlives a longjmp is made before it.
  Stripped out;
  std::vector<png_bytep> rows;
  volatile bool too_large = false;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (too_large) return std::unexpected(DecodeError{"the PNG image is too large", {}});
    return std::unexpected(DecodeError{"the PNG image is damaged", reader.cause});
  }
  png_set_read_fn(png, &reader, &read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (std::uint64_t{width} * height * 4 > largest_bytes) {
    too_large = true;
    png_error(png, "too large");
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "an indexed PNG wasn't expanded");
  out.image.width = width;
  out.image.height = height;
  out.image.pixels.assign(std::size_t{width} * height * 4, 0);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.image.pixels.data() + std::size_t{y} * width * 4;
  png_read_image(png, rows.data());
  png_uint_32 x_density = 0, y_density = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x_density, &y_density, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    out.pixels_per_metre = x_density;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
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
